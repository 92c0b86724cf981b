#pragma once
// jxq::HashValue: a 32-byte SHA-256 value naming data, messages and media; a plain value hashed
// and compared by its 32 bytes, which stores use in memory order as keys.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace jxq
{
struct HashValue
{
    static constexpr uint32_t LEN = 32;
    uint8_t Bytes[LEN];

    bool operator==(const HashValue& x) const { return std::memcmp(Bytes, x.Bytes, LEN) == 0; }
    bool operator!=(const HashValue& x) const { return !(*this == x); }
    bool operator<(const HashValue& x) const { return std::memcmp(Bytes, x.Bytes, LEN) < 0; }
    bool IsZero() const { return *this == HashValue{}; }
};
} // namespace jxq

template <> struct std::hash<jxq::HashValue>
{
    size_t operator()(const jxq::HashValue& h) const
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(h.Bytes), h.LEN));
    }
};
