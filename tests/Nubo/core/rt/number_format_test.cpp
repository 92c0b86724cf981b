/*
 * Checks how integers and floating-point values become text, first through functions that write
 * into a caller's buffer and then through S_ terms that carry their own buffer. The tables pass
 * through Formatted, which also checks the returned length and the terminator. The expected
 * strings fix the rounding, the change to exponent notation and the treatment of signs. The term
 * tests depend on each term's view pointing into that same term, also after a copy.
 */
#include "Nubo/core/rt/number_format.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <cmath>
#include <limits>
#include <string>

using rt::tos::S_;
using S21 = S_<1, 21>;
namespace string_ops = rt::_details::string_ops;
using testing_support::Text;

namespace
{
template <typename F> std::string Formatted(F format, int expected_length)
{
    // The 'x' fill makes a missing terminator visible, since buf[n] would still be 'x'. The
    // returned length leaves the terminator out.
    char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    int n = format(buf);
    EXPECT_EQ(n, expected_length);
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf, size_t(n));
}

} // namespace

TEST(NumberText, Integers)
{
    using ull = unsigned long long;
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(0, b); }, 1), "0");
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(-1, b); }, 2), "-1");
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(INT32_MIN, b); }, 11), "-2147483648");
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(INT32_MAX, b); }, 10), "2147483647");
    // The smallest value has no positive counterpart in its own type, so plain negation before
    // taking digits would overflow. Its 19 digits and the sign make 20.
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(LLONG_MIN, b); }, 20), "-9223372036854775808");
    EXPECT_EQ(Formatted([](char* b) { return string_ops::itoa(long(LLONG_MIN), b); }, 20),
              "-9223372036854775808");
    EXPECT_EQ(Formatted([](char* b) { return S_<1, 21>::__toS(b, 4294967295u); }, 10), "4294967295");
    EXPECT_EQ(Formatted([](char* b) { return S_<1, 21>::__toS(b, ull(UINT64_MAX)); }, 20),
              "18446744073709551615");
    EXPECT_EQ(Formatted([](char* b) { return S_<1, 25>::__toS(b, (unsigned long)UINT64_MAX); }, 20),
              "18446744073709551615");
}

// Every power of ten and its neighbours, where the digit count changes.
TEST(NumberText, DigitCountBoundaries)
{
    // With p = 10 the values are 9, 10 and 11, so both sides of each length change are seen. The
    // last p is 10^19; the break leaves before p is multiplied to 10^20, which does not fit in 64
    // bits.
    uint64_t p = 1;
    for(int digits = 1; digits <= 20; digits++, p *= 10)
    {
        for(uint64_t v : {p - 1, p, p + 1})
        {
            // Room for the longest case, 20 digits and the terminator.
            char buf[21];
            int n = S_<1, 21>::__toS(buf, (unsigned long long)v);
            EXPECT_EQ(std::string(buf, size_t(n)), std::to_string(v));
        }
        if(digits == 20)
            break;
    }
}

TEST(NumberText, FixedPoint)
{
    // Exact ties go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38. Precision is held
    // between 0 and 9, so 12 yields nine decimals and -3 none. Magnitudes above 2147483647 take
    // the exponent form. A value below zero keeps its minus sign even when it rounds to zero, but
    // -0.0 and NaN show none.
    struct Case
    {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {3.14159, 2, "3.14"},
        {1.0, 4, "1.0000"},
        {99.999, 2, "100.00"},
        {0.995, 2, "1.00"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.005, 2, "0.01"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {-2.5, 1, "-2.5"},
        {-0.001, 2, "-0.00"},
        {-0.4, 0, "-0"},
        {-0.0, 2, "0.00"},
        {0.1, 12, "0.100000000"},
        {12.345, -3, "12"},
        {2147483647.0, 2, "2147483647.00"},
        {2147483647.4, 1, "2.1e+09"},
        {1e10, 2, "1.00e+10"},
        {-1e10, 2, "-1.00e+10"},
        {-1e300, 9, "-1.000000000e+300"},
        {std::numeric_limits<double>::infinity(), 3, "inf"},
        {-std::numeric_limits<double>::infinity(), 0, "-inf"},
        {std::nan(""), 2, "nan"},
        {-std::nan(""), 2, "nan"},
    };
    for(auto& c : cases)
    {
        int length = int(std::strlen(c.text));
        EXPECT_EQ(
            Formatted([&](char* b) { return string_ops::ftoa<double>(c.value, b, c.precision); }, length),
            c.text)
            << c.value << " at " << c.precision;
    }
}

TEST(NumberText, SinglePrecision)
{
    // 2147483648.f is 2^31, just past the fixed-point limit, and so takes the exponent form.
    // 16383.999f checks that rounding carries through every digit.
    struct Case
    {
        float value;
        const char* text;
    } cases[] = {{1.5f, "1.50"}, {16383.999f, "16384.00"}, {2147483648.f, "2.15e+09"}, {-0.125f, "-0.12"}};
    for(auto& c : cases)
        EXPECT_EQ(Formatted([&](char* b) { return string_ops::ftoa<float>(c.value, b, 2); },
                            int(std::strlen(c.text))),
                  c.text);
}

TEST(NumberTerm, HoldsItsTextByValue)
{
    EXPECT_EQ(Text(S21('A')), "A");
    // A NUL character still counts as one character of text, unlike the default-made term below,
    // which is empty.
    EXPECT_EQ(S21('\0').GetLength(), 1u);
    EXPECT_EQ(Text(S_<1, 21>(-7)), "-7");
    EXPECT_EQ(Text(S_<1, 21>(7u)), "7");
    EXPECT_EQ(Text(S_<1, 21>(-9000000000ll)), "-9000000000");
    EXPECT_EQ(Text(S_<1, 21>(-9000000000l)), "-9000000000");
    EXPECT_EQ(Text(S_<1, 21>(18000000000000000000ull)), "18000000000000000000");
    EXPECT_EQ(Text(S_<1, 21>(18000000000000000000ul)), "18000000000000000000");
    EXPECT_EQ(Text(S_<1, 21>(1.5f)), "1.50");
    EXPECT_EQ(Text(S_<1, 64>(2.5)), "2.5000");
    EXPECT_EQ(Text(S_<1, 7>(true)), "true");
    EXPECT_EQ(Text(S_<1, 7>(false)), "false");
    EXPECT_EQ(Text(S_<1, 12>((unsigned char)200)), "200");
    EXPECT_TRUE((S21().IsEmpty()));

    S_<1, 21> term(123456);
    EXPECT_EQ(term.Begin()[term.GetLength()], '\0');
    // Laid out as a view followed by the buffer it points at.
    EXPECT_EQ(term.Begin(), reinterpret_cast<const char*>(&term) + sizeof(rt::String_Ref));
}

TEST(NumberTerm, CopyOwnsItsBuffer)
{
    // The source is overwritten with -1 and then deleted before the copies are read. A copy whose
    // view still pointed into the source would show "-1" or read freed memory instead of "4242".
    auto* source = new S_<1, 21>(4242);
    S_<1, 21> copy(*source);
    S_<1, 21> assigned;
    assigned = *source;
    EXPECT_NE(copy.Begin(), source->Begin());
    *source = S_<1, 21>(-1);
    delete source;
    EXPECT_EQ(Text(copy), "4242");
    EXPECT_EQ(Text(assigned), "4242");
    EXPECT_EQ(copy.Begin()[4], '\0');
}
