#pragma once
// A fuzz input cut at each "\x00\xff" into its first parts (at most `most`; what follows the last
// one taken is dropped).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz
{
inline std::vector<std::string> InputParts(const uint8_t* data, size_t size, size_t most)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for(size_t start = 0; parts.size() < most;)
    {
        const size_t cut = input.find(std::string("\x00\xff", 2), start);
        parts.push_back(input.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if(cut == std::string::npos)
            break;
        start = cut + 2;
    }
    return parts;
}
} // namespace fuzz
