#pragma once
// Test bytes that show where a piece of a body came from.
#include <cstddef>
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
} // namespace testing_support
