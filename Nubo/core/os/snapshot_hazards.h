#pragma once
// Per-thread hold slots through which readers of os::ThreadSafeMutable hold a snapshot without a
// lock and without touching a counter shared with other readers: a reader publishes the snapshot
// in one of its own thread's slots and checks that it is still current; a writer that replaces
// the snapshot turns every published hold of it into a counted reference before it drops its own.
//
// Threads: a slot is claimed, published, released and freed by its own thread only; writers read
// the slots of every thread and mark holds as counted. A thread's slots go back to the pool when
// the thread ends with none of them claimed, for the next thread to take; records are never freed,
// so there are as many as threads that held snapshots at once.
// On failure: a thread with all its slots in use, or one that is ending, gets no slot; the
// reader then takes a counted reference under the snapshot lock instead.
#include <atomic>
#include <bit>
#include <cstdint>

namespace os::_details
{
// A published hold: the snapshot's address, with its low bit set once a writer has counted it.
using HazardSlot = std::atomic<uintptr_t>;
inline constexpr uintptr_t HOLD_COUNTED = 1;

// One thread's slots, on a cache line of their own: readers of other threads never write it.
struct alignas(64) HazardRecord
{
    static constexpr unsigned SLOTS = 8; // nested holds of one thread at once
    HazardSlot slot[SLOTS] = {};
    unsigned in_use = 0; // bit i: slot i is claimed; read and written by the owner only
    std::atomic<bool> owned{false};
    HazardRecord* next = nullptr; // fixed once the record is in the list
};
static_assert(sizeof(HazardRecord::slot) == 64, "a slot's record is found from the slot's address");

extern thread_local constinit HazardRecord* t_hazard_record;
// The calling thread's record, taken from the pool or made on its first use; null while the thread
// ends.
HazardRecord* _ClaimHazardRecord();
// The first record of the list of every record ever made; they are never freed.
HazardRecord* _FirstHazardRecord();

// A free slot of the calling thread, or null.
inline HazardSlot* ClaimHazardSlot()
{
    HazardRecord* record = t_hazard_record ? t_hazard_record : _ClaimHazardRecord();
    if(!record || record->in_use == (1u << HazardRecord::SLOTS) - 1)
        return nullptr;
    unsigned i = unsigned(std::countr_one(record->in_use));
    record->in_use |= 1u << i;
    return &record->slot[i];
}

// Gives a slot, already cleared, back to its thread's free ones.
inline void FreeHazardSlot(HazardSlot* slot)
{
    auto* record = reinterpret_cast<HazardRecord*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t(63));
    record->in_use &= ~(1u << unsigned(slot - record->slot));
}

// Calls count() once for each published hold of the snapshot and marks that hold as counted; a
// hold released meanwhile is not counted (then uncount() undoes the count). The caller holds a
// reference of its own throughout, so an uncount never drops the last one.
template <typename COUNT, typename UNCOUNT>
void CountHolds(const void* snapshot, COUNT&& count, UNCOUNT&& uncount)
{
    const auto held = reinterpret_cast<uintptr_t>(snapshot);
    for(HazardRecord* record = _FirstHazardRecord(); record; record = record->next)
        for(HazardSlot& slot : record->slot)
            if(slot.load() == held)
            {
                count();
                uintptr_t expected = held;
                if(!slot.compare_exchange_strong(expected, held | HOLD_COUNTED))
                    uncount();
            }
}
} // namespace os::_details
