#pragma once
// The term protocol through which text is composed: a term reports its length in bytes and copies
// its bytes to a destination, without a NUL. Three shapes exist:
// - a view term converts to rt::String_Ref (views, strings, C texts, number and value terms, and
//   any type that holds its text as a view at its start);
// - a computed term has GetLength() and CopyTo(char*), which returns the bytes written (the
//   concatenation expressions);
// - an object term has _GetLength(uint32_t&), which adds the length of its members without the
//   enclosing braces, and CopyTo(char*), which writes the braces too (the JSON object terms).
//
// Threads: a term is only read while it is measured and copied; it takes no lock.
// On failure: none; the destination must hold the length the term reports.
#include "Nubo/core/rt/string_ref.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt
{
namespace _details
{
template <typename T>
concept ViewTerm = std::is_convertible_v<const T&, String_Ref>;

template <typename T>
concept ComputedTerm = !ViewTerm<T> && requires(const T& t, char* p) {
    {
        t.GetLength()
    } -> std::convertible_to<uint64_t>;
    {
        t.CopyTo(p)
    } -> std::convertible_to<uint64_t>;
};

template <typename T>
concept ObjectTerm = !ViewTerm<T> && requires(const T& t, uint32_t& n, char* p) {
    t._GetLength(n);
    {
        t.CopyTo(p)
    } -> std::convertible_to<uint64_t>;
};

template <typename T>
concept Term = ViewTerm<T> || ComputedTerm<T> || ObjectTerm<T>;

// Copies n bytes; the short texts most terms have are copied inline with two overlapping moves
// instead of a call.
inline void CopyBytes(char* out, const char* in, uint64_t n)
{
    auto overlapping = [&](auto word)
    {
        constexpr uint64_t W = sizeof(word);
        decltype(word) head, tail;
        std::memcpy(&head, in, W);
        std::memcpy(&tail, in + n - W, W);
        std::memcpy(out, &head, W);
        std::memcpy(out + n - W, &tail, W);
    };
    if(n > 16)
        std::memcpy(out, in, n);
    else if(n >= 8)
        overlapping(uint64_t());
    else if(n >= 4)
        overlapping(uint32_t());
    else if(n)
    {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}

inline uint64_t CopyView(const String_Ref& v, char* out)
{
    CopyBytes(out, v.Begin(), v.GetLength());
    return v.GetLength();
}

// Length and copy of a term that is not a view. An object's length is counted as a 32-bit number.
template <typename T>
    requires ComputedTerm<T> || ObjectTerm<T>
uint64_t TermLength(const T& t)
{
    if constexpr(ComputedTerm<T>)
        return t.GetLength();
    else
    {
        uint32_t n = 0;
        t._GetLength(n);
        return uint32_t(n + 2);
    }
}

template <typename T>
    requires ComputedTerm<T> || ObjectTerm<T>
uint64_t TermCopy(const T& t, char* out)
{
    return uint64_t(t.CopyTo(out));
}

// Views taken as they are, so a stored view or number text needs no conversion.
inline uint64_t TermLength(const String_Ref& v) { return v.GetLength(); }
inline uint64_t TermCopy(const String_Ref& v, char* out) { return CopyView(v, out); }
} // namespace _details
} // namespace rt
