#pragma once
// The framework's hash functors: every one is the word-wise FNV-1a of the key's bytes. Integer
// and pointer keys keep the standard library's hash.
#include "Nubo/core/rt/hash_fnv.h"
#include "Nubo/core/rt/pod_ref.h"
#include "Nubo/core/rt/string.h"

#include <functional>
#include <type_traits>

namespace rt
{
namespace _details
{
// Over all the bytes of a fixed-size plain key.
template <typename T, int = 1> struct hash_compare_fix
{
    // Padding bytes would make equal keys hash apart.
    static_assert(std::has_unique_object_representations_v<T>, "fixed-size plain keys without padding only");
    size_t operator()(const T& key) const { return HashFnv1aWords(&key, sizeof(T)); }
};

// Over the characters of a text (its length, no terminator).
template <typename T = String_Ref> struct hash_compare_str
{
    size_t operator()(const String_Ref& text) const { return HashFnv1aWords(text.Begin(), text.GetLength()); }
};
} // namespace _details
} // namespace rt

template <> struct std::hash<rt::String_Ref> : rt::_details::hash_compare_str<rt::String_Ref>
{
};
template <> struct std::hash<rt::String> : rt::_details::hash_compare_str<rt::String_Ref>
{
};

// Over the value the key points at; the reserved pointers hash to 0 instead of being read.
template <typename T> struct std::hash<rt::PodRef<T>>
{
    size_t operator()(const rt::PodRef<T>& key) const
    {
        return key.RefersToValue() ? rt::HashFnv1aWords(key._p, sizeof(T)) : 0;
    }
};
