#pragma once
// jxq::MLT_SecondRing: counts per wall-clock second over the last 60 seconds in use (packets
// acknowledged, packets lost, bytes received). Adding to the second of the current entry adds to
// it; any other second takes the next entry.
//
// Threads: guarded by its owner's lock.
// On failure: nothing fails.
#include <cstdint>

namespace jxq
{
class MLT_SecondRing
{
public:
    static constexpr uint32_t SLOTS = 60;

    void Add(uint64_t second, uint64_t value);
    // The sum of the entries of seconds not older than `since`, walking back from the newest and
    // stopping at the first older one.
    uint64_t SumSince(uint64_t since) const;
    void Clear() { *this = MLT_SecondRing(); }

private:
    struct Entry
    {
        uint64_t second = 0; // 0: empty
        uint64_t value = 0;
    };
    Entry _entries[SLOTS];
    uint32_t _index = 0;
};
} // namespace jxq
