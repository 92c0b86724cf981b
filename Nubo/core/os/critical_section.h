#pragma once
// os::CriticalSection: a recursive lock that records its owner thread and re-entry depth.
// Threads: any; the owner may lock again and must unlock as often. The owner id and depth change
// only while the lock is held. The lock is a futex word taken and released inline; a thread
// finding it taken sleeps in the kernel.
#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace os
{
class CriticalSection
{
    // 0 free, 1 held, 2 held with a thread asleep or about to sleep in it.
    std::atomic<uint32_t> _state{0};
    uint32_t _depth = 0;
    std::atomic<uint64_t> _owner{0}; // the holder's pthread_self(), 0 when free

    void LockContended();
    void WakeOne();

public:
    constexpr CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock()
    {
        uint64_t self = uint64_t(pthread_self());
        // Only this thread ever stores its own id, so it reads it back only while it holds the lock.
        if(_owner.load(std::memory_order_relaxed) == self)
        {
            _depth++;
            return;
        }
        uint32_t free = 0;
        if(!_state.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
        _owner.store(self, std::memory_order_relaxed);
        _depth = 1;
    }
    void Unlock()
    {
        if(--_depth)
            return;
        _owner.store(0, std::memory_order_relaxed);
        if(_state.exchange(0, std::memory_order_release) == 2)
            WakeOne();
    }

    class Holder
    {
        CriticalSection* _cs;

    public:
        explicit Holder(CriticalSection& cs) : _cs(&cs) { cs.Lock(); }
        ~Holder()
        {
            if(_cs)
                _cs->Unlock();
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
    };
};
} // namespace os
