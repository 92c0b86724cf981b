/*
 * Keeps a fixed table of tick callbacks and a list of the calls now running, both under one mutex.
 * CallOne records its object and thread in that list around the callback, and Remove empties table
 * entries, then waits on the list until other threads' recorded calls of that object have ended.
 */
#include "qmx_net/src/tick_subscribers.h"

#include <algorithm>

namespace jxq
{
bool TickSubscribers::Add(void* object, const rt::__ThisCallMemberFunctionPointer& member)
{
    if(object && !member.Is<Signature>())
        return false;
    std::lock_guard<std::mutex> hold(_lock);
    if(_count >= MAX)
        return false;
    _entries[_count++] = {object, member};
    return true;
}

void TickSubscribers::Remove(void* object)
{
    std::unique_lock<std::mutex> hold(_lock);
    // Entries are emptied in place, not shifted, so a pass under way keeps its index: removing A
    // from A, B, A leaves an empty entry, B and a count of 2.
    uint32_t last_other = 0;
    for(uint32_t i = 0; i < _count; i++)
    {
        if(_entries[i].object == object)
            _entries[i] = Entry();
        else
            last_other = i + 1;
    }
    _count = last_other;
    auto self = std::this_thread::get_id();
    _call_ended.wait(hold,
                     [&]
                     {
                         return std::none_of(_calls.begin(), _calls.end(),
                                             [&](const Call& c)
                                             { return c.object == object && c.thread != self; });
                     });
}

uint32_t TickSubscribers::GetCount() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _count;
}

void TickSubscribers::ResetCount()
{
    std::lock_guard<std::mutex> hold(_lock);
    _count = 0;
}

void TickSubscribers::Clear()
{
    std::lock_guard<std::mutex> hold(_lock);
    std::fill(std::begin(_entries), std::end(_entries), Entry());
    _count = 0;
}

void TickSubscribers::CallOne(void* object, const rt::__ThisCallMemberFunctionPointer& member, uint32_t tick,
                              int64_t network_time)
{
    auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> hold(_lock);
        _calls.push_back({object, self});
    }
    // Runs with the mutex released, since the callback may itself call Add or Remove, which lock
    // it.
    member.Invoke<Signature>(object, tick, network_time);
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto it = std::find_if(_calls.begin(), _calls.end(),
                               [&](const Call& c) { return c.object == object && c.thread == self; });
        // Erases one record only, so a nested call's outer record stays.
        _calls.erase(it);
    }
    _call_ended.notify_all();
}
} // namespace jxq
