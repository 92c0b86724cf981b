#pragma once
// ext::key_traits<K>: the two reserved keys of an open-addressing table, one marking an empty
// bucket and one an erased entry; no stored key ever takes them. Key types with a pair of their
// own set has_own_reserved_keys<K> and specialise key_traits<K, false>.
#include "Nubo/core/rt/pod_ref.h"
#include "Nubo/core/rt/string.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace ext
{
template <typename K> inline constexpr bool has_own_reserved_keys = false;
template <typename K, bool COMMON_RULE = !has_own_reserved_keys<K>> struct key_traits;

// Common rule for a key of n bytes, read as a little-endian signed integer: the empty key is the
// largest value (FF .. FF 7F), the deleted key the smallest (00 .. 00 80).
template <typename K> struct key_traits<K, true>
{
    static_assert(std::is_trivially_copyable_v<K>, "the common rule serves plain keys only");
    static const K& empty_key()
    {
        static const K key = _Fill(0xFF, 0x7F);
        return key;
    }
    static const K& deleted_key()
    {
        static const K key = _Fill(0x00, 0x80);
        return key;
    }

private:
    static K _Fill(unsigned char body, unsigned char last)
    {
        std::array<unsigned char, sizeof(K)> bytes;
        bytes.fill(body);
        bytes.back() = last;
        return std::bit_cast<K>(bytes);
    }
};

// Texts: the empty text, and four NUL bytes.
template <> inline constexpr bool has_own_reserved_keys<rt::String_Ref> = true;
template <> inline constexpr bool has_own_reserved_keys<rt::String> = true;
template <> struct key_traits<rt::String_Ref, false>
{
    static const rt::String_Ref& empty_key() { return rt::String_Ref::EmptyString(); }
    static const rt::String_Ref& deleted_key()
    {
        static const rt::String_Ref key("\0\0\0\0", 4);
        return key;
    }
};
template <> struct key_traits<rt::String, false>
{
    static const rt::String& empty_key()
    {
        static const rt::String key(key_traits<rt::String_Ref>::empty_key());
        return key;
    }
    static const rt::String& deleted_key()
    {
        static const rt::String key(key_traits<rt::String_Ref>::deleted_key());
        return key;
    }
};

// References: the null and the all-ones pointer.
template <typename T> inline constexpr bool has_own_reserved_keys<rt::PodRef<T>> = true;
template <typename T> struct key_traits<rt::PodRef<T>, false>
{
    static const rt::PodRef<T>& empty_key()
    {
        static const rt::PodRef<T> key;
        return key;
    }
    static const rt::PodRef<T>& deleted_key()
    {
        static const rt::PodRef<T> key = rt::PodRef<T>::AllOnes();
        return key;
    }
};
} // namespace ext
