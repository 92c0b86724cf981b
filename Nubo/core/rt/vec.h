#pragma once
// rt::Vec<T, N>: N values of T in a row, such as a point (two ints) or a colour (red, green, blue).
#include <cstdint>

namespace rt
{
template <typename T, int N> struct Vec
{
    T v[N] = {};

    Vec() = default;
    template <typename... A>
        requires(sizeof...(A) == N)
    constexpr Vec(A... a) : v{T(a)...}
    {
    }
    constexpr T& operator[](int i) { return v[i]; }
    constexpr const T& operator[](int i) const { return v[i]; }
    constexpr bool operator==(const Vec&) const = default;
};
} // namespace rt
