#pragma once
// Read-only comparison, search and trimming of text, mixed into rt::String_Base. Every operation
// reads only the pointer and the length; results are flags, positions or views into the same bytes.
//
// Threads: they only read the text, so any number of threads may use them at once while none
// changes it.
// On failure: none; a search that finds nothing answers -1 and a missing extension is the null
// view. A concatenation expression whose text cannot be made compares as the empty text.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt
{
namespace _details
{
// What a concatenation expression hands out as its text when no copy could be made. Known by its
// address, because a materialised text may itself start with a NUL byte.
inline constexpr char _ExprTextUnavailable[] = "";

// The bytes of an operand of FindString and operator<: literals up to their first NUL, C texts
// (null is the empty text), concatenation expressions through their cached NUL-terminated copy,
// and everything laid out as a view.
template <typename REF, typename T> REF _OperandText(const T& operand)
{
    if constexpr(std::is_array_v<T>)
        return REF(operand, strnlen(operand, std::extent_v<T>));
    else if constexpr(std::is_convertible_v<const T&, const char*>)
        return REF(static_cast<const char*>(operand));
    else if constexpr(requires(T& e) { e.GetSafeString(); })
    {
        // Materialised once and cached inside the expression; the fallback text must not be read
        // for the full length.
        const char* text = const_cast<T&>(operand).GetSafeString();
        return text == _ExprTextUnavailable ? REF() : REF(text, operand.GetLength());
    }
    else
        return REF(operand.Begin(), operand.GetLength());
}

template <typename SELF, typename REF> class StringCompareOps
{
    const SELF& Self() const { return static_cast<const SELF&>(*this); }
    const char* P() const { return Self()._p; }
    uint64_t Len() const { return Self()._len; }

public:
    bool operator==(const REF& other) const
    {
        if(Len() != other.GetLength())
            return false;
        return Len() == 0 || std::memcmp(P(), other.Begin(), Len()) == 0;
    }
    bool operator==(const char* text) const { return *this == REF(text); }

    template <typename T> bool operator<(const T& operand) const
    {
        REF other = _OperandText<REF>(operand);
        uint64_t common = Len() < other.GetLength() ? Len() : other.GetLength();
        int order = common ? std::memcmp(P(), other.Begin(), common) : 0;
        return order < 0 || (order == 0 && Len() < other.GetLength());
    }

    bool StartsWith(const REF& prefix) const
    {
        return prefix.GetLength() <= Len() && REF(P(), prefix.GetLength()) == prefix;
    }
    bool EndsWith(const REF& suffix) const
    {
        return suffix.GetLength() <= Len() &&
               REF(P() + (Len() - suffix.GetLength()), suffix.GetLength()) == suffix;
    }

    // Folds only the ASCII letters A to Z.
    bool CaseInsensitiveEqual(const REF& other) const
    {
        if(Len() != other.GetLength())
            return false;
        for(uint64_t i = 0; i < Len(); i++)
            if(_FoldAscii(P()[i]) != _FoldAscii(other.Begin()[i]))
                return false;
        return true;
    }

    // Position of the first occurrence at or after start, or -1. An empty pattern is never found.
    template <typename T> long long FindString(const T& pattern, unsigned long long start = 0) const
    {
        REF needle = _OperandText<REF>(pattern);
        uint64_t n = needle.GetLength();
        if(n == 0 || start >= Len())
            return -1;
        const char* end = P() + Len();
        for(const char* at = P() + start; at < end; at++)
        {
            at = static_cast<const char*>(std::memchr(at, needle.Begin()[0], uint64_t(end - at)));
            if(!at || uint64_t(end - at) < n)
                return -1;
            if(std::memcmp(at, needle.Begin(), n) == 0)
                return at - P();
        }
        return -1;
    }

    // Drops the bytes 0x00 to 0x20 at both ends; a text of such bytes only gives an empty view at
    // its end.
    REF TrimSpace() const
    {
        if(Len() == 0)
            return REF(P(), Len());
        const uint8_t* b = reinterpret_cast<const uint8_t*>(P());
        const uint8_t* e = b + Len();
        while(b < e && *b <= 0x20)
            b++;
        while(e > b && e[-1] <= 0x20)
            e--;
        return REF(reinterpret_cast<const char*>(b), uint64_t(e - b));
    }

    REF TrimLeadingIncompleteUTF8Character() const
    {
        uint64_t i = 0;
        while(i < Len() && _IsContinuation(uint8_t(P()[i])))
            i++;
        return REF(P() + i, Len() - i);
    }

    // The longest prefix that ends with a complete character; what follows it is cut off.
    REF TrimTrailingIncompleteUTF8Character() const
    {
        for(uint64_t i = Len(); i-- > 0;)
        {
            uint8_t c = uint8_t(P()[i]);
            if(c < 0x80)
                return REF(P(), i + 1);
            unsigned size = _LeadByteSize(c);
            if(size && i + size <= Len())
                return REF(P(), i + size);
        }
        return REF();
    }

    // The extension of the last path component, dot included, or the null view.
    REF GetExtName() const
    {
        uint64_t dot = _ExtensionDot();
        return dot < Len() ? REF(P() + dot, Len() - dot) : REF();
    }

    REF TrimExtName() const { return REF(P(), _ExtensionDot()); }

private:
    // Position of the dot that starts the last component's extension, or the length when none.
    uint64_t _ExtensionDot() const
    {
        for(uint64_t i = Len(); i-- > 0;)
        {
            char c = P()[i];
            if(c == '/' || c == '\\')
                break;
            if(c == '.')
                return i;
        }
        return Len();
    }
    static char _FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }
    static bool _IsContinuation(uint8_t c) { return (c & 0xC0) == 0x80; }
    // Size of the character that a first byte starts, or 0 for any other byte.
    static unsigned _LeadByteSize(uint8_t c)
    {
        if(c >= 0xC0 && c <= 0xDF)
            return 2;
        if(c >= 0xE0 && c <= 0xEF)
            return 3;
        if(c >= 0xF0 && c <= 0xF7)
            return 4;
        return 0;
    }
};
} // namespace _details
} // namespace rt
