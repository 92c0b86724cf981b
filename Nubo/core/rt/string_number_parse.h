#pragma once
// Decimal text to numbers, mixed into rt::String_Base. The lenient parsers look for the first digit
// anywhere in the text, pass over thousands separators and stop quietly at the first byte that
// cannot continue the number; the result is the offset just after the number, or -1.
//
// Threads: they only read the text, so any number of threads may use them at once while none
// changes it.
// On failure: -1 (0 for a boolean, whose value is then unchanged); a number left half read is not
// to be used. SplitNumbers puts the default in every field that does not parse.
#include "Nubo/core/rt/character_set.h"
#include "Nubo/core/rt/string_split.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace rt
{
namespace _details
{
inline bool _IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight digit bytes as one number, or -1 when one of them is not a digit; the first byte is the
// most significant digit.
inline int64_t _EightDigits(const char* text)
{
    uint64_t chunk;
    std::memcpy(&chunk, text, 8);
    if constexpr(std::endian::native != std::endian::little)
        chunk = __builtin_bswap64(chunk);
    // Each byte is 0x30 to 0x39 exactly when its high half is 3 and adding 6 leaves it 3.
    constexpr uint64_t HIGH = 0xF0F0F0F0F0F0F0F0ull, THREES = 0x3030303030303030ull,
                       SIXES = 0x0606060606060606ull;
    if((chunk & HIGH) != THREES || ((chunk + SIXES) & HIGH) != THREES)
        return -1;
    chunk -= THREES;
    chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FFull;   // pairs of digits
    chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFFull; // fours
    return int64_t(uint32_t(chunk * 10000 + (chunk >> 32)));       // eight
}

// The common text, plain digits that cannot overflow T, ended by the text's end or a byte that is
// neither a digit nor the separator; the digits start at i. Anything else answers false, leaving
// the value to the general rules.
template <typename T, char COMMA>
bool _ParsePlainDigits(const char* text, uint64_t length, uint64_t& i, bool negative, T& value)
{
    using U = std::make_unsigned_t<T>;
    constexpr uint64_t MOST = std::numeric_limits<T>::digits10; // digits that always fit
    uint64_t end = i, room = std::min<uint64_t>(length - i, MOST);
    U magnitude = 0;
    if constexpr(MOST >= 8)
        for(int64_t eight; room - (end - i) >= 8 && (eight = _EightDigits(text + end)) >= 0; end += 8)
            magnitude = U(magnitude * 100000000u + U(eight));
    for(; end - i < room && _IsDigit(text[end]); end++)
        magnitude = U(magnitude * 10u + unsigned(text[end] - '0'));
    if(end < length && (_IsDigit(text[end]) || text[end] == COMMA))
        return false;
    value = negative ? T(U(0) - magnitude) : T(magnitude);
    i = end;
    return true;
}

// Digits are accumulated in the width of T; a digit that would pass the type's range fails the
// parse, leaving the value read so far (not negated). The magnitude of a signed minimum wraps to
// the minimum itself and is accepted for a negative number, with no digit after it.
template <typename T, bool LENIENT, char COMMA> int _ParseInteger(const char* text, uint64_t length, T& value)
{
    value = 0;
    uint64_t i = 0;
    bool negative = false;
    if constexpr(LENIENT)
    {
        while(i < length && !_IsDigit(text[i]))
            i++;
        negative = i > 0 && text[i - 1] == '-';
    }
    else if(length && (text[0] == '+' || text[0] == '-'))
        negative = text[0] == '-', i = 1;
    if(i >= length || !_IsDigit(text[i]))
        return -1;
    if(std::is_unsigned_v<T> && negative)
        return -1;
    if(_ParsePlainDigits<T, COMMA>(text, length, i, negative, value))
        return int(i);

    using U = std::make_unsigned_t<T>;
    constexpr T LIMIT = std::numeric_limits<T>::max() / 10;
    bool at_minimum = false;
    for(; i < length; i++)
    {
        if(text[i] == COMMA)
            continue;
        if(!_IsDigit(text[i]))
            break;
        unsigned digit = unsigned(text[i] - '0');
        if(value == 0 && digit == 0)
            continue;
        if(at_minimum || value > LIMIT)
            return -1;
        T next = T(U(U(value) * 10u + digit));
        if(next <= value)
        {
            if(!(std::is_signed_v<T> && negative && next == std::numeric_limits<T>::min()))
                return -1;
            at_minimum = true;
        }
        value = next;
    }
    if(negative && !at_minimum)
        value = T(-value);
    return int(i);
}

// 10^-(k+1) as repeated division by ten gives it, so that a lookup gives the very value the
// division would.
inline constexpr struct FractionScales
{
    double scale[24];
    constexpr FractionScales() : scale()
    {
        double s = 1.0;
        for(double& each : scale)
            each = s /= 10;
    }
} FRACTION_SCALES;

// Digit-by-digit accumulation, not a correctly rounded conversion: the integer part in T, the
// fraction and the power of ten in double precision, an exponent read by the lenient int parser.
template <typename T, char DOT, char COMMA> int _ParseFloat(const char* text, uint64_t length, T& value)
{
    value = 0;
    uint64_t first = 0;
    while(first < length && !_IsDigit(text[first]))
        first++;
    if(first >= length)
        return -1;
    uint64_t i = first > 0 && text[first - 1] == DOT ? first - 1 : first;
    bool negative = i > 0 && text[i - 1] == '-';

    // While every step is exact in T the integer part is read as an integer, converted once, to the
    // same value; a longer one goes on in T from there.
    constexpr uint64_t EXACT = ((1ull << std::numeric_limits<T>::digits) - 9) / 10;
    uint64_t plain = 0;
    for(; i < length; i++)
    {
        unsigned digit = unsigned(uint8_t(text[i])) - '0';
        if(digit > 9)
        {
            if(text[i] == COMMA)
                continue;
            break;
        }
        if(plain > EXACT)
            break;
        plain = plain * 10 + digit;
    }
    constexpr T LIMIT = std::numeric_limits<T>::max() / 10;
    T integer = value = T(plain);
    for(; i < length; i++)
    {
        if(text[i] == COMMA)
            continue;
        if(!_IsDigit(text[i]))
            break;
        T digit = T(text[i] - '0');
        if(integer > LIMIT)
            return -1;
        value = integer = integer * 10 + digit;
    }
    if(i < length && text[i] == DOT)
    {
        double scale = 1.0, fraction = 0.0;
        unsigned digits = 0;
        for(i++; i < length; i++)
        {
            unsigned digit = unsigned(uint8_t(text[i])) - '0';
            if(digit > 9)
            {
                if(text[i] == COMMA)
                    continue;
                break;
            }
            scale = digits < std::size(FRACTION_SCALES.scale) ? FRACTION_SCALES.scale[digits++] : scale / 10;
            fraction += double(digit) * scale;
        }
        value = T(fraction + double(integer));
    }
    if(i < length && (text[i] == 'e' || text[i] == 'E'))
    {
        int exponent;
        int end = _ParseInteger<int, true, ','>(text + i + 1, length - i - 1, exponent);
        if(end >= 0)
        {
            if(exponent)
                value *= T(std::pow(10.0, double(exponent)));
            i += 1 + uint64_t(end);
        }
    }
    if(negative)
        value = -value;
    return int(i);
}

template <typename SELF, typename REF> class StringNumberOps
{
    const SELF& Self() const { return static_cast<const SELF&>(*this); }
    const char* P() const { return Self()._p; }
    uint64_t Len() const { return Self()._len; }

public:
    // Integers and floating-point values in base 10. LENIENT = false is the strict form: the first
    // digit must start the text, after at most one '+' or '-'.
    template <typename T, int BASE = 10, bool LENIENT = true, char DOT = '.', char COMMA = ',',
              bool LAST = false>
    int ToNumber(T& value) const
    {
        static_assert(BASE == 10 && !LAST, "only decimal text is parsed");
        if constexpr(std::is_floating_point_v<T>)
            return _ParseFloat<T, DOT, COMMA>(P(), Len(), value);
        else
            return _ParseInteger<T, LENIENT, COMMA>(P(), Len(), value);
    }

    // "1", "0", "true"/"TRUE" (4), "false"/"FALSE" (5), or any word starting with t, T, f, F
    // (1). Answers the bytes recognised, 0 when the text does not start with a boolean, which leaves
    // the value unchanged.
    int ToNumber(bool& value) const
    {
        if(Len() == 0)
            return 0;
        switch(P()[0])
        {
        case '1': value = true; return 1;
        case '0': value = false; return 1;
        case 'T': value = true; return _StartsWith("TRUE") ? 4 : 1;
        case 't': value = true; return _StartsWith("true") ? 4 : 1;
        case 'F': value = false; return _StartsWith("FALSE") ? 5 : 1;
        case 'f': value = false; return _StartsWith("false") ? 5 : 1;
        default: return 0;
        }
    }

    // Splits like Split<MERGE, Q1, Q2> into at most n fields and parses each leniently; fields that
    // do not parse and slots after the last field take the default. n = 0 writes nothing.
    template <bool MERGE, char Q1, char Q2, typename T>
    unsigned int SplitNumbers(T* values, unsigned int n, const CharacterSet& separators,
                              T default_value) const
    {
        unsigned int count = 0;
        if(Len())
        {
            SplitCursor<MERGE, Q1, Q2, REF> cursor(P(), Len());
            for(REF field; count < n && cursor.Next(separators, field); count++)
                if(field.ToNumber(values[count]) < 0)
                    values[count] = default_value;
        }
        for(unsigned int i = count; i < n; i++)
            values[i] = default_value;
        return count;
    }

private:
    bool _StartsWith(const char* word) const
    {
        uint64_t n = std::strlen(word);
        return Len() >= n && std::memcmp(P(), word, n) == 0;
    }
};
} // namespace _details
} // namespace rt
