#pragma once
// jxq::TickSubscribers: the 16 objects the core's tick calls after its own modules, each with a
// member function
//   void C::OnTick(uint32_t tick, int64_t network_time)
// The count is the number of entries in use from the start of the table; a removed entry inside
// that range stays as an empty entry that the tick skips.
//
// Threads: the ticking thread calls while other threads add and remove. Remove returns only once
// no call of that object is under way on another thread (a subscriber may free itself right after
// removing itself); a subscriber removing itself from inside its own call does not wait for it.
// On failure: a 17th subscriber, or a member function of another signature, is refused (false).
#include "Nubo/core/rt/member_function.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace jxq
{
class TickSubscribers
{
public:
    static constexpr uint32_t MAX = 16;
    using Signature = void(uint32_t, int64_t);

    // Takes the entry at the count.
    bool Add(void* object, const rt::__ThisCallMemberFunctionPointer& member);
    // Empties the object's entries and lowers the count past the empty entries at its end.
    void Remove(void* object);
    uint32_t GetCount() const;
    // Forgets the entries in use; the table's slots stay until Clear.
    void ResetCount();
    void Clear();

    // Calls `object` once, as a tick call, tracked like the calls of CallAll.
    void CallOne(void* object, const rt::__ThisCallMemberFunctionPointer& member, uint32_t tick,
                 int64_t network_time);
    // Calls every entry in table order, reading the count again after each call, so an entry
    // added during the pass may be called in it; time() gives each call its network time.
    template <typename TIME> void CallAll(uint32_t tick, TIME&& time)
    {
        for(uint32_t i = 0;; i++)
        {
            Entry entry;
            {
                std::lock_guard<std::mutex> hold(_lock);
                if(i >= _count)
                    return;
                entry = _entries[i];
            }
            if(entry.object && !entry.member.IsNull())
                CallOne(entry.object, entry.member, tick, time());
        }
    }

private:
    struct Entry
    {
        void* object = nullptr;
        rt::__ThisCallMemberFunctionPointer member;
    };
    struct Call
    {
        void* object;
        std::thread::id thread;
    };

    mutable std::mutex _lock;
    std::condition_variable _call_ended;
    Entry _entries[MAX];
    uint32_t _count = 0;
    std::vector<Call> _calls; // calls under way
};
} // namespace jxq
