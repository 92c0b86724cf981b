#pragma once
// jxq::NetTimestamp: a point of network time as envelopes carry it, 48 bits (a u32, then a u16,
// little-endian, packed) of milliseconds shifted right by 5, so in units of 32 ms. Its epoch, the
// unit of contact points, is bits 20 to 47: network milliseconds >> 25.
//
// Threads: a value.
// On failure: nothing fails; times past 48 bits keep their low 48 bits.
#include <cstdint>

namespace jxq
{
struct __attribute__((packed)) NetTimestamp
{
    static constexpr uint32_t EPOCH_SHIFT = 20; // of the 32 ms units
    static constexpr uint32_t EPOCH_MASK = 0x0FFFFFFF;

    uint32_t Low;
    uint16_t High;

    uint64_t Get() const { return uint64_t(High) << 32 | Low; }
    void Set(uint64_t units)
    {
        Low = uint32_t(units);
        High = uint16_t(units >> 32);
    }
    int64_t GetMs() const { return int64_t(Get() << 5); }
    uint32_t GetEpoch() const { return uint32_t(Get() >> EPOCH_SHIFT) & EPOCH_MASK; }
    static NetTimestamp FromMs(int64_t ms)
    {
        NetTimestamp t;
        t.Set(uint64_t(ms) >> 5);
        return t;
    }
};
static_assert(sizeof(NetTimestamp) == 6);
} // namespace jxq
