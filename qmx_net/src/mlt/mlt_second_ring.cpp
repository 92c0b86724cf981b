/*
 * Keeps totals per second in a circular array where _index marks the entry written last, from
 * which sums walk backwards.
 */
#include "qmx_net/src/mlt/mlt_second_ring.h"

namespace jxq
{
void MLT_SecondRing::Add(uint64_t second, uint64_t value)
{
    Entry& current = _entries[_index];
    if(current.second == 0)
        current = {second, value};
    else if(current.second == second)
        current.value += value;
    else
    {
        _index = (_index + 1) % SLOTS;
        _entries[_index] = {second, value};
    }
}

uint64_t MLT_SecondRing::SumSince(uint64_t since) const
{
    uint64_t sum = 0;
    // Adding SLOTS - 1 steps back without going below zero: from 0 to 59.
    for(uint32_t n = 0, i = _index; n < SLOTS; n++, i = (i + SLOTS - 1) % SLOTS)
    {
        const Entry& e = _entries[i];
        if(e.second == 0 || e.second < since)
            break;
        sum += e.value;
    }
    return sum;
}
} // namespace jxq
