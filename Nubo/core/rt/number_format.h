#pragma once
// Decimal texts of numbers, written into caller buffers without allocation or locale, and the
// inline number term rt::tos::S_<1, N> that carries such a text by value inside expressions and
// JSON members.
#include "Nubo/core/rt/string_ref.h"
#include "Nubo/core/rt/string_term.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt
{
namespace _details
{
namespace string_ops
{
namespace _digits
{
// "00" "01" ... "99": two digits per table read.
inline constexpr struct Pairs
{
    char text[200];
    constexpr Pairs() : text()
    {
        for(int i = 0; i < 100; i++)
            text[2 * i] = char('0' + i / 10), text[2 * i + 1] = char('0' + i % 10);
    }
} PAIRS;

inline constexpr uint64_t POW10[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

// Number of decimal digits of v (1 for 0), without a loop: the bit length gives the count or one
// less, and one comparison settles it (v | 1 has as many digits as v).
template <typename U> unsigned Count(U v)
{
    v |= 1;
    unsigned guess = ((sizeof(U) * 8 - std::countl_zero(v)) * 1233) >> 12;
    return guess + (v >= POW10[guess]);
}

// Writes the digits of v so that the last one lands just before end. 32-bit values take 32-bit
// arithmetic, which is cheaper.
template <typename U> void WriteBackwards(char* end, U v)
{
    while(v >= 100)
    {
        unsigned pair = unsigned(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, PAIRS.text + 2 * pair, 2);
    }
    if(v >= 10)
        std::memcpy(end - 2, PAIRS.text + 2 * v, 2);
    else
        end[-1] = char('0' + v);
}

// A 32-bit value is written from its first digit on, two at a time: v / 10^k is taken as a fixed-point
// number with 48 fraction bits, whose integer part gives the leading one or two digits and whose
// fraction, times 100 again and again, gives the next pairs. The scales are rounded up, which keeps
// every extracted pair exact over the range each one serves.
inline constexpr uint64_t FRACTION_MASK = (1ull << 48) - 1;

template <int K> inline constexpr uint64_t SCALE = ((1ull << 48) + POW10[K] - 1) / POW10[K];

// Writes a < 100 as one or two digits: both bytes of its pair are written, and when the first one
// is a leading zero the second one goes in its place.
inline char* WriteLead(char* out, uint32_t a)
{
    std::memcpy(out, PAIRS.text + 2 * a + (a < 10), 2);
    return out + 1 + (a >= 10);
}

// Writes the N pairs that follow the integer part of the fixed-point value y.
template <int N> char* WritePairs(char* out, uint64_t y)
{
    for(int i = 0; i < N; i++, out += 2)
    {
        y = (y & FRACTION_MASK) * 100;
        std::memcpy(out, PAIRS.text + 2 * (y >> 48), 2);
    }
    return out;
}

// The leading digits of v < 10^(2N+2) and its N pairs after them.
template <int N> char* WriteLeadAndPairs(char* out, uint32_t v)
{
    uint64_t y = v * SCALE<2 * N>;
    return WritePairs<N>(WriteLead(out, uint32_t(y >> 48)), y);
}

// Writes the digits of v and a NUL at out; returns the digit count.
inline int Write(char* out, uint32_t v)
{
    char* end;
    if(v < 100)
        end = WriteLead(out, v);
    else if(v < 10000)
        end = WriteLeadAndPairs<1>(out, v);
    else if(v < 1000000)
        end = WriteLeadAndPairs<2>(out, v);
    else if(v < 100000000)
        end = WriteLeadAndPairs<3>(out, v);
    else
    {
        // The lead is at most 42; the eight digits after it are four pairs, zeros included.
        uint32_t lead = v / 100000000;
        uint64_t y = (v - lead * 100000000) * SCALE<6>;
        char* first_pair = WriteLead(out, lead);
        std::memcpy(first_pair, PAIRS.text + 2 * (y >> 48), 2);
        end = WritePairs<3>(first_pair + 2, y);
    }
    *end = '\0';
    return int(end - out);
}

template <typename U> int Write(char* out, U v)
{
    unsigned n = Count(v);
    WriteBackwards(out + n, v);
    out[n] = '\0';
    return int(n);
}

template <typename U> int WriteSigned(char* out, bool negative, U magnitude)
{
    *out = '-';
    return int(negative) + Write(out + negative, magnitude);
}
} // namespace _digits

// Decimal text of a signed value with its NUL; returns the length. Room: 12 bytes (32-bit) or 21.
inline int itoa(int x, char* buf)
{
    return _digits::WriteSigned(buf, x < 0, uint32_t(x < 0 ? 0u - unsigned(x) : unsigned(x)));
}
inline int itoa(long long x, char* buf)
{
    return _digits::WriteSigned(buf, x < 0,
                                uint64_t(x < 0 ? 0ull - (unsigned long long)x : (unsigned long long)x));
}
inline int itoa(long x, char* buf) { return itoa((long long)x, buf); }

// Fixed-point text of a floating-point value with `precision` decimals (limited to 0 to 9) and its
// NUL; returns the length. "nan" for NaN; magnitudes above 2147483647 (infinities included) take
// the exponent form. Room: 13 + precision bytes, 12 for precision 0.
template <typename T> int ftoa(T value, char* buf, int precision);
extern template int ftoa<float>(float, char*, int);
extern template int ftoa<double>(double, char*, int);
} // namespace string_ops

// Numbers as the terms that compose a text hold them (concatenations, JSON members). Every term
// built on top of one copies it, so they stay small and trivially copied, and never point into
// themselves, which lets the compiler keep a whole expression in registers.
// An integer as it is, measured and written when the text is.
// Held in a whole word whatever its width: a narrower store read back by the wider moves that
// copy the term stalls the processor.
template <typename T> struct IntegerTerm
{
    std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t> _v;

    IntegerTerm(T v) : _v(v) {}
    auto Magnitude() const
    {
        using U = std::make_unsigned_t<T>;
        if constexpr(std::is_signed_v<T>)
            return _v < 0 ? U(0) - U(T(_v)) : U(T(_v));
        else
            return U(T(_v));
    }
    bool IsNegative() const
    {
        if constexpr(std::is_signed_v<T>)
            return _v < 0;
        else
            return false;
    }
    uint64_t GetLength() const { return uint64_t(IsNegative()) + string_ops::_digits::Count(Magnitude()); }
    uint64_t CopyTo(char* out) const
    {
        uint64_t n = GetLength();
        out[0] = '-'; // the first digit's place when there is no sign
        string_ops::_digits::WriteBackwards(out + n, Magnitude());
        return n;
    }
};

// A number's text, formatted once: up to N - 1 characters (the formatter writes a NUL after them).
template <int N> struct FixedText
{
    char _text[N] = {};
    uint8_t _len = 0;

    uint64_t GetLength() const { return _len; }
    uint64_t CopyTo(char* out) const
    {
        CopyBytes(out, _text, _len);
        return _len;
    }
};
} // namespace _details

namespace tos
{
template <int DIMEN, int LEN> class S_;

// The text of one number held by value: a view of the inline buffer, which holds the text and its
// NUL. A copy points at its own buffer.
template <int LEN> class S_<1, LEN> : public String_Ref
{
protected:
    char _string[LEN];

    template <typename F> void _Format(F&& format)
    {
        _len = uint64_t(format(_string));
        _string[_len] = '\0';
        _p = _string;
    }

public:
    S_() { _string[0] = '\0'; }
    // The whole buffer, a copy of fixed size done inline: builder chains and expressions copy every
    // number they hold each time they grow by a term, and a copy of the text's own length would be
    // a call each time.
    S_(const S_& other) : String_Ref(_string, other._len) { std::memcpy(_string, other._string, LEN); }
    S_& operator=(const S_& other)
    {
        std::memcpy(_string, other._string, LEN);
        _p = _string, _len = other._len;
        return *this;
    }

    explicit S_(char c)
    {
        _Format([c](char* b) { return (b[0] = c), 1; });
    }
    explicit S_(bool b)
        requires(LEN >= 6)
    {
        _Format([b](char* out) { return std::memcpy(out, b ? "true" : "false", 5), b ? 4 : 5; });
    }
    explicit S_(int x)
    {
        _Format([x](char* b) { return rt::_details::string_ops::itoa(x, b); });
    }
    explicit S_(unsigned int x)
    {
        _Format([x](char* b) { return __toS(b, x); });
    }
    explicit S_(long x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return rt::_details::string_ops::itoa(x, b); });
    }
    explicit S_(long long x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return rt::_details::string_ops::itoa(x, b); });
    }
    explicit S_(unsigned long x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return __toS(b, x); });
    }
    explicit S_(unsigned long long x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return __toS(b, x); });
    }
    // Two decimals in expressions, four as a JSON value.
    explicit S_(float x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return rt::_details::string_ops::ftoa<float>(x, b, 2); });
    }
    explicit S_(double x)
        requires(LEN >= 21)
    {
        _Format([x](char* b) { return rt::_details::string_ops::ftoa<double>(x, b, 4); });
    }

    static int __toS(char* buf, unsigned int x)
    {
        return rt::_details::string_ops::_digits::Write(buf, uint32_t(x));
    }
    static int __toS(char* buf, unsigned long long x)
    {
        return rt::_details::string_ops::_digits::Write(buf, uint64_t(x));
    }
    static int __toS(char* buf, unsigned long x)
    {
        return rt::_details::string_ops::_digits::Write(buf, uint64_t(x));
    }
};
} // namespace tos
} // namespace rt
