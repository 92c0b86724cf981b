#pragma once
// osn::UserCallCounter: the C interface's user-call counter, which lets a sign-out fence out the
// calls that need a signed-in user. It reads as one counter: the calls counted in, less 10000 for
// each fence that is up; a counted call runs only while no fence is up, and a fence goes up only
// while no admitted call runs.
//
// The count is kept in slots on cache lines of their own, a thread always counting on the same
// slot, so that calls on different threads never write one shared line. A call counts itself in
// on its slot, then reads the fence word; a fence is raised on that word, then every slot is read.
// All of these are sequentially consistent, so of a call and a fence racing, at least one sees
// the other: either the call is refused, or the fence sees it counted in and comes down again.
// A refused call counts itself in for a moment too, so a fence raised beside a stream of refused
// calls reads the slots again a few times before it gives up.
//
//   UserCallCounter::Entry entry = counter.Enter();
//   if(entry.admitted) { ... }
//   counter.Leave(entry);
//
// Threads: any, at once. A call leaves on the slot it entered, whichever thread ends it.
// On failure: Raise answers false, with the counter as it was, while an admitted call runs.
#include <atomic>
#include <cstdint>

namespace osn
{
class UserCallCounter
{
public:
    static constexpr int32_t FENCE = 10000;
    static constexpr uint32_t SLOTS = 64;

    struct Entry
    {
        std::atomic<int32_t>* slot;
        bool admitted;
    };

    Entry Enter()
    {
        std::atomic<int32_t>& slot = _slots[_ThreadSlot()].count;
        slot.fetch_add(1);
        return {&slot, _fences.load() == 0};
    }
    void Leave(const Entry& entry) { entry.slot->fetch_sub(1); }

    // True, with the fence up, when no admitted call runs; false, with the counter as it was, while one
    // does. Lower ends a fence that was raised.
    bool Raise();
    void Lower() { _fences.fetch_sub(1); }

    // The value of the one counter this stands for.
    int32_t load() const;

private:
    struct alignas(128) Slot // two lines: the neighbouring line is fetched with it
    {
        std::atomic<int32_t> count{0};
    };

    Slot _slots[SLOTS];
    std::atomic<int32_t> _fences{0};
    std::atomic<uint32_t> _next_slot{0};

    uint32_t _ThreadSlot()
    {
        thread_local const uint32_t slot = _next_slot.fetch_add(1, std::memory_order_relaxed) % SLOTS;
        return slot;
    }
    int32_t _Counted() const;
};
} // namespace osn
