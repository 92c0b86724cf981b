#pragma once
// os::CriticalSection: a recursive lock that records its owner thread and re-entry depth.
#include <cstdint>
#include <pthread.h>

namespace os
{
class CriticalSection
{
    uint64_t _owner = 0; // changed and read only while the mutex is held
    uint32_t _depth = 0;
    pthread_mutex_t _mutex;

public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock();
    void Unlock();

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
