#pragma once
// rt::Swap: exchanges two values as raw memory, 4 bytes at a time, running no constructor,
// assignment or destructor of T. T must stay valid when its bytes move.
#include <cstdint>
#include <cstring>

namespace rt
{
template <typename T> void Swap(T& a, T& b)
{
    static_assert(sizeof(T) % 4 == 0, "values are exchanged in 4-byte units");
    auto* x = reinterpret_cast<unsigned char*>(&a);
    auto* y = reinterpret_cast<unsigned char*>(&b);
    for(uint64_t i = 0; i < sizeof(T); i += 4)
    {
        uint32_t unit;
        std::memcpy(&unit, x + i, 4);
        std::memmove(x + i, y + i, 4);
        std::memcpy(y + i, &unit, 4);
    }
}
} // namespace rt
