#pragma once
// osn::UserCallCounter: the C interface's user-call counter, which lets a sign-out fence out the
// calls that need a signed-in user. It reads as one counter: the calls counted in, less 10000 for
// each fence that is up; a counted call runs only while no fence is up, and a fence goes up only
// while no admitted call runs.
//
// The count is kept in slots on cache lines of their own. Each thread of the process owns one slot
// of every counter (its thread index), so a call counts itself in and out with plain stores, and
// calls on different threads never write one shared line; threads beyond the owned slots share a
// few slots that they change atomically. A call counts itself in, then reads the fence word; a
// fence is raised on that word, then every slot is read. Of a call and a fence racing, at least
// one sees the other: either the call is refused, or the fence sees it counted in and comes down
// again. A call's own side orders its two steps only for the compiler; the fence makes every
// running thread of the process pass a full memory barrier (the kernel's membarrier) before it
// reads the slots, which orders them on the processor. Where the kernel has no membarrier every
// thread uses the shared slots. A call that finds a fence up is refused without counting itself
// in; one that raced the fence counts itself in for a moment, so a fence reads the slots again a
// few times before it gives up.
//
//   UserCallCounter::Entry entry = counter.Enter();
//   if(entry.admitted) { ... }
//   counter.Leave(entry);
//
// Threads: any, at once; a call leaves on the thread it entered on.
// On failure: Raise answers false, with the counter as it was, while an admitted call runs.
#include <atomic>
#include <cstdint>

namespace osn
{
class UserCallCounter
{
public:
    static constexpr int32_t FENCE = 10000;
    // Threads with a slot of their own; the rest share SHARED_SLOTS.
    static constexpr uint32_t OWNED_SLOTS = 256, SHARED_SLOTS = 16;

    struct Entry
    {
        std::atomic<int32_t>* slot;
        bool owned;
        bool admitted;
    };

    // Without membarrier (or asked to do without it) every thread counts on the shared slots.
    explicit UserCallCounter(bool asymmetric = true);

    Entry Enter()
    {
        // A fence already up refuses the call before it touches its slot, so that refused calls
        // do not keep a fence from going up.
        if(_fences.load(std::memory_order_acquire) != 0)
            return {nullptr, false, false};
        const int index = _ThreadIndex();
        if(index >= 0)
        {
            std::atomic<int32_t>& slot = _owned[index].count;
            slot.store(slot.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return {&slot, true, _fences.load(std::memory_order_acquire) == 0};
        }
        std::atomic<int32_t>& slot = _shared[_SharedIndex()].count;
        slot.fetch_add(1);
        return {&slot, false, _fences.load() == 0};
    }
    void Leave(const Entry& entry)
    {
        if(!entry.slot)
            return;
        if(entry.owned)
            entry.slot->store(entry.slot->load(std::memory_order_relaxed) - 1, std::memory_order_release);
        else
            entry.slot->fetch_sub(1);
    }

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

    Slot _owned[OWNED_SLOTS];
    Slot _shared[SHARED_SLOTS];
    std::atomic<int32_t> _fences{0};
    bool _asymmetric; // the kernel's membarrier serves the fence

    // The calling thread's own slot, the same in every counter; -1 for a thread without one, and
    // for every thread without membarrier.
    int _ThreadIndex() const;
    static uint32_t _SharedIndex();
    int32_t _Counted() const;
};
} // namespace osn
