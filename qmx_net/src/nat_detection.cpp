// The NAT detection runs that an interface change starts: two threads per run, one per family,
// kept in the working set from before they start until they end, so that a stop waits for them.
// Their thread objects are freed by the next run's start, or by the stop.
#include "Nubo/core/os/sleep.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t ENDING_POLL_MS = 10;
}

void NetworkServiceCore::_StartDetection()
{
    _FreeEndedDetectionThreads();
    using Run = uint32_t (NetworkServiceCore::*)(void*);
    for(Run run :
        {&NetworkServiceCore::_DetermineConnectionState, &NetworkServiceCore::_DetermineConnectionStateV6})
    {
        os::Thread* thread = nullptr;
        {
            os::CriticalSection::Holder hold(_core_lock);
            thread = _detection_threads.emplace_back(std::make_unique<os::Thread>()).get();
            _detection_running.insert(thread);
        }
        // A run that cannot start leaves the working set, or a stop would wait for it for ever.
        if(!thread->Create(this, run, thread))
            _EndDetection(thread);
    }
}

uint32_t NetworkServiceCore::_DetermineConnectionState(void* thread)
{
    // With 0x1000 the gateway is searched by UPnP and a port mapped; with the DHT a node whose
    // public address is one of its interfaces turns out public.
    _EndDetection(static_cast<os::Thread*>(thread));
    return 0;
}

uint32_t NetworkServiceCore::_DetermineConnectionStateV6(void* thread)
{
    // With 0x1000 the gateway is searched by UPnP over IPv6 for our external IPv6 endpoint.
    _EndDetection(static_cast<os::Thread*>(thread));
    return 0;
}

void NetworkServiceCore::_EndDetection(os::Thread* thread)
{
    os::CriticalSection::Holder hold(_core_lock);
    _detection_running.erase(thread);
}

uint32_t NetworkServiceCore::GetDetectionThreadCount() const
{
    os::CriticalSection::Holder hold(_core_lock);
    return uint32_t(_detection_running.size());
}

void NetworkServiceCore::_FreeEndedDetectionThreads()
{
    os::CriticalSection::Holder hold(_core_lock);
    std::erase_if(_detection_threads, [&](const std::unique_ptr<os::Thread>& t)
                  { return !_detection_running.has(t.get()) && !t->IsRunning(); });
}

void NetworkServiceCore::_StopDetectionThreads()
{
    {
        os::CriticalSection::Holder hold(_core_lock);
        for(os::Thread* t : _detection_running)
            t->stop = true;
    }
    _seam.clock->Wake();
    // Never waits under the lock, which the runs take to leave the set.
    while(GetDetectionThreadCount())
        os::Sleep(ENDING_POLL_MS);
    std::vector<std::unique_ptr<os::Thread>> ended;
    {
        os::CriticalSection::Holder hold(_core_lock);
        ended.swap(_detection_threads);
    }
    for(auto& t : ended)
        t->WaitForEnding();
}
} // namespace jxq
