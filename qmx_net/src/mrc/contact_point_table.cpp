/*
 * Keeps points in an array whose size is a power of two, so a mask picks the first slot and wraps
 * the probing. Insert grows the array before placing a point, which leaves the empty slots that
 * end each probe loop. Growing replaces the array, so pointers from Find and Probes taken before
 * an insert may no longer be valid.
 */
#include "qmx_net/src/mrc/contact_point_table.h"

namespace jxq
{
namespace
{
constexpr uint64_t FIRST_SLOTS = 16;
} // namespace

uint64_t* ContactPointTable::Find(uint64_t point)
{
    // Point 0 would match an empty slot, and an empty array has no valid mask.
    if(_slots.empty() || point == 0)
        return nullptr;
    const uint64_t mask = _slots.size() - 1;
    for(uint64_t i = point & mask;; i = (i + 1) & mask)
    {
        if(_slots[i].point == point)
            return &_slots[i].contact;
        if(_slots[i].point == 0)
            return nullptr;
    }
}

bool ContactPointTable::Insert(uint64_t point, uint64_t contact)
{
    if(point == 0 || Find(point))
        return false;
    // The first insert allocates 16 slots; the ninth finds 2 * 9 > 16 and doubles them to 32.
    if(2 * (uint64_t(_count) + 1) > _slots.size())
        _Grow();
    const uint64_t mask = _slots.size() - 1;
    uint64_t i = point & mask;
    while(_slots[i].point != 0)
        i = (i + 1) & mask;
    _slots[i] = {point, contact};
    _count++;
    return true;
}

void ContactPointTable::_Grow()
{
    std::vector<Slot> old;
    old.swap(_slots);
    _slots.assign(old.empty() ? FIRST_SLOTS : 2 * old.size(), Slot{0, 0});
    const uint64_t mask = _slots.size() - 1;
    // Stored points are distinct, so they are placed again without comparing.
    for(const Slot& s : old)
        if(s.point)
        {
            uint64_t i = s.point & mask;
            while(_slots[i].point != 0)
                i = (i + 1) & mask;
            _slots[i] = s;
        }
}
} // namespace jxq
