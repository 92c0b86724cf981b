#pragma once
// rt::CharacterSet: the separator bytes of the token reader and the split operations. Only the
// bytes 1 to 127 can belong to a set; NUL and the bytes 0x80 to 0xFF never separate.
#include <cstdint>

namespace rt
{
class CharacterSet
{
    // The entry at index k describes the byte k + 1.
    uint8_t _members[127] = {};

public:
    constexpr CharacterSet() = default;
    // The set of the bytes of a NUL-terminated list.
    constexpr explicit CharacterSet(const char* members)
    {
        for(; *members; members++)
            if(uint8_t(*members) < 0x80)
                _members[uint8_t(*members) - 1] = uint8_t(*members);
    }
    constexpr bool Has(char c) const
    {
        uint8_t b = uint8_t(c);
        return b >= 1 && b <= 127 && _members[b - 1] != 0;
    }
};
} // namespace rt
