#pragma once
// Test bytes that show where a piece of a body came from.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace testing_support
{
inline std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for(size_t i = 0; i < n; i++)
        s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Bytes that do not compress, the same for the same seed.
inline std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for(char& c : s)
        c = char(random());
    return s;
}
} // namespace testing_support
