#pragma once
// jxq::ContactPointTable: the table of one epoch's contact points, point to contact handle. Built
// once by inserts, then only read (or copied and changed); nothing is ever erased. Open addressing
// with linear probing over a power-of-two array of slots at most half full; 0, which no point
// is, marks an empty slot.
//
// A reader may keep a Probe (the slot array and its mask) in place of the table: one load of the
// slot follows, with no pointer to chase on the way.
//
// Points are CRC values, evenly spread already, so their low bits choose the first slot.
//
// Threads: readers of a table that no one changes, any number at once; changes from one thread.
// On failure: an insert that cannot grow the array throws std::bad_alloc; point 0 is never stored.
#include <cstdint>
#include <vector>

namespace jxq
{
class ContactPointTable
{
public:
    struct Slot
    {
        uint64_t point;
        uint64_t contact;
    };

    // The table in place, as a reader keeps it.
    struct Probe
    {
        const Slot* slots = nullptr;
        uint64_t mask = 0;

        uint64_t Resolve(uint64_t point) const
        {
            if(!slots || point == 0)
                return 0;
            for(uint64_t i = point & mask;; i = (i + 1) & mask)
            {
                const Slot& s = slots[i];
                if(s.point == point)
                    return s.contact;
                if(s.point == 0)
                    return 0;
            }
        }
    };

    // Keeps the contact already stored for the point; false then (and for point 0).
    bool Insert(uint64_t point, uint64_t contact);
    // The stored contact, or null.
    uint64_t* Find(uint64_t point);
    uint64_t Resolve(uint64_t point) const { return GetProbe().Resolve(point); }
    uint32_t size() const { return _count; }
    Probe GetProbe() const { return {_slots.empty() ? nullptr : _slots.data(), _slots.size() - 1}; }

private:
    std::vector<Slot> _slots; // empty, or a power of two at most half full
    uint32_t _count = 0;

    void _Grow();
};
} // namespace jxq
