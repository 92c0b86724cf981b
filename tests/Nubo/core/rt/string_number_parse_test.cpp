/*
 * Checks how a text is turned into integers, floating-point values and bools, and how a separated
 * list fills an array. Small helpers run `ToNumber` on a zeroed value and keep both its result and
 * the value, so the tables can compare what was read and where reading stopped. The fixed cases
 * pin down skipped bytes, range limits and what is left behind on failure. The random ones compare
 * against `std::from_chars` or against the same arithmetic redone in the test, with fixed seeds so
 * that each run sees the same texts.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using rt::String_Ref;

namespace
{
// `end` is what `ToNumber` returned: the offset just after the last byte consumed, counted from
// the start of the text with skipped bytes included, or -1 on failure. "abc-12def" gives 6.
template <typename T> struct Parsed
{
    T value;
    int end;
};

template <typename T> Parsed<T> Parse(String_Ref text)
{
    // Zeroed first, so a case without digits can expect the value 0 whether or not the call writes
    // to it.
    Parsed<T> p{};
    p.end = text.ToNumber(p.value);
    return p;
}

// With these template arguments the number must start at the first byte, so " 5" and "x5" fail,
// and a comma ends it: "1,000" gives 1 with end 1. A leading sign is still accepted.
Parsed<int> ParseStrict(String_Ref text)
{
    Parsed<int> p{};
    p.end = text.ToNumber<int, 10, false, '\0', '\0'>(p.value);
    return p;
}

template <typename T> struct IntCase
{
    String_Ref text;
    T value;
    int end;
};

template <typename T> void ExpectIntegers(std::initializer_list<IntCase<T>> cases)
{
    for(auto& c : cases)
    {
        auto p = Parse<T>(c.text);
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(p.end, c.end) << c.text;
    }
}
} // namespace

TEST(ParseInteger, LenientInt)
{
    // The lenient form looks past leading bytes for a number, allows a space after the sign, and
    // passes over commas, even a trailing one: "12," ends at 3.
    ExpectIntegers<int>({
        {"1,234", 1234, 5},
        {"abc-12def", -12, 6},
        {"- 12", 12, 4},
        {"+7", 7, 2},
        {"12.9", 12, 2},
        {"12,", 12, 3},
        {"abc", 0, -1},
        {"", 0, -1},
        {"007", 7, 3},
        {"-0", 0, 2},
        {"x 5 6", 5, 3},
    });
}

TEST(ParseInteger, Limits)
{
    // A digit that would leave the range is not taken in, and the value keeps what was read before
    // it, without the sign: "-2147483649" leaves 214748364, not its negative. "-2147483648" does
    // fit, so a further digit after it fails with the minimum already stored.
    ExpectIntegers<int>({
        {"2147483647", 2147483647, 10},
        {"2147483648", 214748364, -1}, // the value read before the failing digit
        {"-2147483648", std::numeric_limits<int>::min(), 11},
        {"-21474836480", std::numeric_limits<int>::min(), -1},
        {"-2147483649", 214748364, -1},
        {"99999999999", 999999999, -1},
    });
    // For unsigned types a minus sign before the digits is a failure with value 0, not a wrapped
    // value, also when other bytes come before it, as in "x-1".
    ExpectIntegers<unsigned int>(
        {{"4294967295", 4294967295u, 10}, {"4294967296", 429496729u, -1}, {"-1", 0, -1}});
    ExpectIntegers<unsigned short>({{"65535", 65535, 5}, {"65536", 6553, -1}, {"-5", 0, -1}});
    ExpectIntegers<unsigned char>({{"255", 255, 3}, {"256", 25, -1}, {"x-1", 0, -1}});
    ExpectIntegers<long long>({
        {"9223372036854775807", std::numeric_limits<long long>::max(), 19},
        {"-9223372036854775808", std::numeric_limits<long long>::min(), 20},
        {"9223372036854775808", 922337203685477580, -1},
    });
    ExpectIntegers<unsigned long long>({{"18446744073709551615", 18446744073709551615ull, 20},
                                        {"18446744073709551616", 1844674407370955161ull, -1}});
}

TEST(ParseInteger, Strict)
{
    // In the last case the NUL is passed over, giving 12 with end 3. Its literal is in two pieces
    // because "\02" would be read as one octal escape, and its length is given because the text
    // contains a NUL.
    struct Case
    {
        String_Ref text;
        int value, end;
    } cases[] = {
        {"+5", 5, 2},
        {"-5", -5, 2},
        {" 5", 0, -1},
        {"x5", 0, -1},
        {"5x", 5, 1},
        {"", 0, -1},
        {"+", 0, -1},
        {"1,000", 1, 1},
        {String_Ref("1\0"
                    "2",
                    3),
         12, 3},
    };
    for(auto& c : cases)
    {
        auto p = ParseStrict(c.text);
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(p.end, c.end) << c.text;
    }
}

TEST(ParseFloat, DoubleTable)
{
    // An `e` without digits after it is not consumed, so "1e" ends at 1, while "1ex3" skips the
    // `x` and reads 1000. A second point ends the number: "1.2.3" gives 1.2 with end 3.
    struct Case
    {
        String_Ref text;
        double value;
        int end;
    } cases[] = {
        {".5", 0.5, 2}, {"-.5", -0.5, 3},       {"1,234.5", 1234.5, 7}, {"1.5e3", 1500, 5}, {"2E-2", 0.02, 4},
        {"1e", 1, 1},   {"1ex3", 1000, 4},      {"5.", 5, 2},           {"1.2.3", 1.2, 3},  {"x", 0, -1},
        {"", 0, -1},    {"v=-3.25;", -3.25, 7}, {"1e0", 1, 3},
    };
    for(auto& c : cases)
    {
        auto p = Parse<double>(c.text);
        EXPECT_DOUBLE_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(p.end, c.end) << c.text;
    }
    // Negative zero compares equal to zero, so only the sign bit shows that the minus was kept.
    auto zero = Parse<double>("-0");
    EXPECT_EQ(zero.end, 2);
    EXPECT_TRUE(std::signbit(zero.value));
}

TEST(ParseFloat, OverflowAndFloat)
{
    // 320 nines exceed the largest double, about 1.8e308. The 40 nines below do the same for
    // float, whose largest value is about 3.4e38.
    std::string huge(320, '9');
    auto p = Parse<double>(String_Ref(huge));
    EXPECT_EQ(p.end, -1);
    EXPECT_GT(p.value, 1e307); // the integer part read before the failing digit

    auto f = Parse<float>("3.5e2");
    EXPECT_FLOAT_EQ(f.value, 350.0f);
    EXPECT_EQ(f.end, 5);
    EXPECT_EQ(Parse<float>(String_Ref(std::string(40, '9'))).end, -1);
}

TEST(ParseBool, Table)
{
    // Only the all-upper and all-lower words are matched whole. Other spellings count by their
    // first letter alone, so "True" and "tru" consume 1 byte, and "trueish" stops after 4.
    struct Case
    {
        String_Ref text;
        int end;
        bool value;
    } cases[] = {
        {"TRUE", 4, true}, {"true", 4, true}, {"True", 1, true}, {"FALSE", 5, false}, {"false", 5, false},
        {"1", 1, true},    {"0", 1, false},   {"tru", 1, true},  {"fAlse", 1, false}, {"trueish", 4, true},
    };
    for(auto& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that wrote nothing would be
        // noticed.
        bool value = !c.value;
        EXPECT_EQ(c.text.ToNumber(value), c.end) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Unlike the numeric forms, a bool that can't be read returns 0, not -1, and leaves the
    // variable alone. Leading spaces are not skipped.
    for(String_Ref text : {String_Ref("no"), String_Ref(""), String_Ref(" 1")})
    {
        bool value = true;
        EXPECT_EQ(text.ToNumber(value), 0) << text;
        EXPECT_TRUE(value);
    }
}

TEST(SplitNumbers, FieldsAndDefaults)
{
    static constexpr rt::CharacterSet sep(",");
    int values[4] = {1, 1, 1, 1};
    // The result counts the fields found, not the numbers read: "x" counts but gets the default
    // -1. The fourth element has no field and is overwritten with the default too.
    EXPECT_EQ((String_Ref("3,x,\"7\"").SplitNumbers<false, '"', '\''>(values, 4u, sep, -1)), 3u);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 7);
    EXPECT_EQ(values[3], -1);

    // No fields are found, yet the whole array is filled with the default.
    EXPECT_EQ((String_Ref("").SplitNumbers<false, '"', '\''>(values, 4u, sep, 9)), 0u);
    for(int v : values)
        EXPECT_EQ(v, 9);

    int untouched = 5;
    EXPECT_EQ((String_Ref("1,2").SplitNumbers<false, '"', '\''>(&untouched, 0u, sep, 0)), 0u);
    EXPECT_EQ(untouched, 5);

    int two[2];
    // The empty second field takes the default 0, and the count stops at the array's size although
    // the text has four fields.
    EXPECT_EQ((String_Ref("1,,99999999999,4").SplitNumbers<false, '"', '\''>(two, 2u, sep, 0)), 2u);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 0);
}

namespace
{
// Random decimal texts of 1 to 21 digits, some with leading zeros, a sign and a byte after them.
std::string RandomIntegerText(std::mt19937_64& random)
{
    std::string text = random() % 3 ? "" : "-";
    // Up to 21 digits go past the 19 or 20 that a 64-bit integer can hold, so the out-of-range
    // branch is reached for the wide types as well.
    unsigned digits = unsigned(random() % 21) + 1, zeros = random() % 4 ? 0 : unsigned(random() % 4);
    text.append(zeros, '0');
    for(unsigned i = 0; i < digits; i++)
        text += char('0' + random() % 10);
    const char* after[] = {"", " ", "x", ".5", "\n"};
    return text + after[random() % std::size(after)];
}

// Against std::from_chars: the same value and end wherever from_chars accepts the text, and a
// failure wherever it answers that the value is out of range.
template <typename T> void ExpectLikeFromChars(const std::string& text)
{
    T expected{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    auto p = Parse<T>(String_Ref(text));
    if(error == std::errc::result_out_of_range)
        EXPECT_EQ(p.end, -1) << text;
    else if(error == std::errc())
    {
        EXPECT_EQ(p.value, expected) << text;
        EXPECT_EQ(p.end, int(end - text.data())) << text;
    }
}
} // namespace

TEST(ParseInteger, AgreesWithFromCharsOnRandomTexts)
{
    std::mt19937_64 random(24);
    for(int round = 0; round < 20000; round++)
    {
        std::string text = RandomIntegerText(random);
        ExpectLikeFromChars<int>(text);
        ExpectLikeFromChars<long long>(text);
        // `std::from_chars` rejects a minus sign for unsigned types with an error that the helper
        // does not check, so such texts would test nothing.
        if(text[0] != '-')
            ExpectLikeFromChars<unsigned long long>(text);
    }
}

// A separator anywhere among the digits is passed over, whatever the digit count before it.
TEST(ParseInteger, SeparatorAnywhereInARandomTextIsPassedOver)
{
    std::mt19937_64 random(11);
    for(int round = 0; round < 5000; round++)
    {
        std::string plain = RandomIntegerText(random);
        size_t digits_end = plain.find_first_not_of("-0123456789");
        if(digits_end == std::string::npos)
            digits_end = plain.size();
        size_t first_digit = plain[0] == '-' ? 1 : 0;
        std::string separated = plain;
        // The comma goes after the first digit at the earliest and after the last at the latest.
        // For "-12x" the position is 2 or 3, giving "-1,2x" or "-12,x"; both must end one byte
        // later than the plain text.
        separated.insert(first_digit + 1 + random() % (digits_end - first_digit), ",");
        long long expected{};
        auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), expected);
        auto p = Parse<long long>(String_Ref(separated));
        if(error == std::errc::result_out_of_range)
            EXPECT_EQ(p.end, -1) << separated;
        else
        {
            EXPECT_EQ(p.value, expected) << separated;
            EXPECT_EQ(p.end, int(end - plain.data()) + 1) << separated;
        }
    }
}

// Fraction digits scale by repeated division by ten, however many there are.
TEST(ParseFloat, FractionDigitsScaleByRepeatedDivision)
{
    std::mt19937_64 random(5);
    for(int round = 0; round < 2000; round++)
    {
        std::string text = std::to_string(random() % 100000) + ".";
        // The comparison below is exact, so these steps must stay in the parser's order: divide
        // the scale, add the digit, and add the integer part last. For "7.25" the fraction goes
        // 0.2, then 0.25, then 7 is added.
        double scale = 1.0, fraction = 0.0;
        for(unsigned i = 0, n = unsigned(random() % 40) + 1; i < n; i++)
        {
            unsigned digit = unsigned(random() % 10);
            text += char('0' + digit);
            scale /= 10;
            fraction += double(digit) * scale;
        }
        double integer = std::stod(text.substr(0, text.find('.')));
        auto p = Parse<double>(String_Ref(text));
        EXPECT_EQ(p.value, fraction + integer) << text;
        EXPECT_EQ(p.end, int(text.size()));
    }
}

// The integer part is accumulated digit by digit in the value's own type, so past 2^53 (2^24 for
// float) each step rounds; texts on both sides of that edge, with separators, against that rule.
template <typename T> void ExpectIntegerPartDigitByDigit(std::mt19937_64& random)
{
    for(int round = 0; round < 3000; round++)
    {
        std::string text;
        T expected = 0;
        for(unsigned i = 0, n = unsigned(random() % 24) + 1; i < n; i++)
        {
            unsigned digit = unsigned(random() % 10);
            text += char('0' + digit);
            expected = expected * 10 + T(digit);
            if(random() % 8 == 0)
                text += ',';
        }
        // The `x` stops the parse, and the expected end includes a comma that follows the last
        // digit.
        auto p = Parse<T>(String_Ref(text + "x"));
        EXPECT_EQ(p.value, expected) << text;
        EXPECT_EQ(p.end, int(text.size())) << text;
    }
}

TEST(ParseFloat, IntegerPartRoundsAtEachDigitPastTheExactRange)
{
    std::mt19937_64 random(53);
    ExpectIntegerPartDigitByDigit<double>(random);
    ExpectIntegerPartDigitByDigit<float>(random);
    // Two rounded steps, not one correctly rounded conversion (which gives 92030920993190384).
    EXPECT_EQ(Parse<double>("92030920993190389").value, 92030920993190400.0);
}
