#pragma once
// sec::DataBlock<N, b>: N bytes standing for a hash, a key, an identifier or a signature, with its
// comparisons, zero test, hash functor and text forms (lower-case hexadecimal, Crockford Base32,
// Base64 standard or URL-safe). b marks values holding secret key material; it changes nothing
// here.
//
// Threads: a value; nothing shared.
// On failure: a text form that does not decode to exactly N bytes answers false.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/sec/dword_op.h"
#include "Nubo/core/rt/hash_fnv.h"
#include "Nubo/core/rt/string.h"

#include <cstring>

namespace sec
{
template <uint32_t N, bool b = false> struct DataBlock
{
    static_assert(N % 4 == 0, "whole 32-bit words");
    static constexpr uint32_t LEN = N;
    static constexpr uint64_t BASE16_LEN = 2ull * N;
    static constexpr uint64_t BASE32_LEN = (8ull * N + 4) / 5;
    static constexpr uint64_t BASE64_LEN = 4ull * ((N + 2) / 3);
    using dwop = dword_op<N / 4>;

    union
    {
        uint8_t Bytes[N];
        uint32_t DWords[N / 4];
    };

    // Hexadecimal, Crockford Base32 or Base64, told apart by the text's length; false, and a
    // zero value, for any other length or when the one decoding tried fails.
    [[nodiscard]] bool FromString(const rt::String_Ref& text)
    {
        uint64_t len = text.GetLength();
        if(len == BASE16_LEN && os::Base16Decode(Bytes, N, text.Begin(), len))
            return true;
        if(len == BASE32_LEN && os::Base32CrockfordDecode(Bytes, N, text.Begin(), len))
            return true;
        if(len == BASE64_LEN && FromBase64(text))
            return true;
        std::memset(Bytes, 0, N);
        return false;
    }
    // On false the bytes decoded before the failure stay written.
    [[nodiscard]] bool FromBase64(const rt::String_Ref& text)
    {
        uint64_t written = N;
        return os::Base64DecodeLength(text.Begin(), text.GetLength()) == N &&
               os::Base64Decode(Bytes, &written, text.Begin(), text.GetLength()) && written == N;
    }
    [[nodiscard]] bool FromUrlSafeBase64(const rt::String_Ref& text)
    {
        rt::String standard(text);
        if(standard.IsEmpty() || standard.GetLength() != text.GetLength())
            return false;
        _SwapAlphabet(standard, '-', '+', '_', '/');
        return FromBase64(standard);
    }
    // The text forms; a string that cannot grow to the length is left as it is.
    void ToBase16(rt::String& out) const
    {
        if(out.SetLength(BASE16_LEN))
            os::Base16Encode(out.Begin(), Bytes, N);
    }
    void ToBase64(rt::String& out) const
    {
        if(out.SetLength(BASE64_LEN))
            os::Base64Encode(out.Begin(), Bytes, N);
    }
    // The closing '=' stays.
    void ToUrlSafeBase64(rt::String& out) const
    {
        ToBase64(out);
        if(out.GetLength() == BASE64_LEN)
            _SwapAlphabet(out, '+', '-', '/', '_');
    }

    bool IsZero() const { return dwop::equ(DWords, 0u); }
    bool operator==(const DataBlock& x) const { return dwop::equ(DWords, x.DWords); }
    bool operator!=(const DataBlock& x) const { return dwop::not_equ(DWords, x.DWords); }
    bool operator<(const DataBlock& x) const { return dwop::cmp(DWords, x.DWords) < 0; }

    struct hash_compare
    {
        size_t operator()(const DataBlock& key) const { return rt::HashFnv1aWords(key.Bytes, N); }
        bool operator()(const DataBlock& a, const DataBlock& x) const { return a == x; }
    };

private:
    static void _SwapAlphabet(rt::String& s, char from1, char to1, char from2, char to2)
    {
        for(char *p = s.Begin(), *end = p + s.GetLength(); p < end; p++)
            *p = *p == from1 ? to1 : *p == from2 ? to2 : *p;
    }
};
} // namespace sec
