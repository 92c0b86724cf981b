#pragma once
// os::ReadWriteMutex: a reader/writer lock whose exclusive side is re-entrant for its owner. The
// shared side is not re-entrant and does not mix with the exclusive side on one thread.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace os
{
class ReadWriteMutex
{
    std::shared_mutex _mutex;
    std::atomic<uint64_t> _owner{0};
    std::atomic<uint32_t> _count{0};

public:
    ReadWriteMutex() = default;
    ReadWriteMutex(const ReadWriteMutex&) = delete;
    ReadWriteMutex& operator=(const ReadWriteMutex&) = delete;

    void Lock();
    void Unlock();
    void LockShared() { _mutex.lock_shared(); }
    void UnlockShared() { _mutex.unlock_shared(); }

    // Holder<true> holds the exclusive side, Holder<false> the shared side.
    template <bool EXCLUSIVE> class Holder
    {
        ReadWriteMutex* _m;

    public:
        explicit Holder(ReadWriteMutex& m) : _m(&m)
        {
            if constexpr(EXCLUSIVE)
                m.Lock();
            else
                m.LockShared();
        }
        ~Holder()
        {
            if(!_m)
                return;
            if constexpr(EXCLUSIVE)
                _m->Unlock();
            else
                _m->UnlockShared();
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
    };
};
} // namespace os
