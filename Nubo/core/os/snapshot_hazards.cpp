#include "Nubo/core/os/snapshot_hazards.h"

namespace os::_details
{
thread_local constinit HazardRecord* t_hazard_record = nullptr;

namespace
{
std::atomic<HazardRecord*> g_first_record{nullptr};

// Gives the thread's record back to the pool when the thread ends, and keeps the thread from
// claiming one again afterwards. A record with a slot still claimed (a hold that ends later in the
// thread's exit) stays with the ended thread.
struct RecordReturn
{
    HazardRecord* record = nullptr;
    ~RecordReturn()
    {
        t_hazard_record = nullptr;
        ending = true;
        if(record && !record->in_use)
            record->owned.store(false, std::memory_order_release);
    }
    static thread_local constinit bool ending;
};
thread_local constinit bool RecordReturn::ending = false;

HazardRecord* TakeFromPool()
{
    for(HazardRecord* r = g_first_record.load(std::memory_order_acquire); r; r = r->next)
    {
        bool free = false;
        if(!r->owned.load(std::memory_order_relaxed) &&
           r->owned.compare_exchange_strong(free, true, std::memory_order_acquire))
            return r;
    }
    return nullptr;
}

HazardRecord* MakeNew()
{
    auto* r = new(std::nothrow) HazardRecord;
    if(!r)
        return nullptr;
    r->owned.store(true, std::memory_order_relaxed);
    r->next = g_first_record.load(std::memory_order_relaxed);
    while(!g_first_record.compare_exchange_weak(r->next, r, std::memory_order_release,
                                                std::memory_order_relaxed))
    {
    }
    return r;
}
} // namespace

HazardRecord* _ClaimHazardRecord()
{
    if(RecordReturn::ending)
        return nullptr;
    HazardRecord* r = TakeFromPool();
    if(!r && !(r = MakeNew()))
        return nullptr;
    r->in_use = 0;
    static thread_local RecordReturn give_back;
    give_back.record = r;
    return t_hazard_record = r;
}

HazardRecord* _FirstHazardRecord() { return g_first_record.load(std::memory_order_acquire); }
} // namespace os::_details
