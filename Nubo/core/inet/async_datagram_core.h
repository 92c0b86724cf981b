#pragma once
// inet::AsyncDatagramCoreBase: the untyped receive engine under inet::DatagramPump. It keeps a
// registry of at most 1020 sockets, and its receive threads wait for any of them to become
// readable; each wake hands over ONE ready socket (the first in registry order) to be drained.
//
// The wait is a poll over the registered descriptors, so a descriptor of any value can be
// watched: a process that holds many files (RocksDB stores easily do) gets socket descriptors
// beyond select's 1024-bit sets.
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <vector>

namespace inet
{
class AsyncDatagramCoreBase
{
public:
    static constexpr int MAX_OBJECTS = 1020;
    static constexpr int PICKUP_WAIT_MS = 200;

    struct Event
    {
        int count;
        void* slots[MAX_OBJECTS];
    };

    AsyncDatagramCoreBase() = default;
    AsyncDatagramCoreBase(const AsyncDatagramCoreBase&) = delete;
    AsyncDatagramCoreBase& operator=(const AsyncDatagramCoreBase&) = delete;
    ~AsyncDatagramCoreBase() { Term(); }

    // Starts thread_count threads (0: one per processor) running func(this); always true.
    bool _Init(os::Thread::Function func, uint32_t thread_count, uint32_t stack_size);
    // False for a descriptor already registered, a 1021st entry or a terminated core.
    bool _AddObject(int fd, void* obj);
    void _RemoveObject(int fd);
    // Waits up to 200 ms; true when something was ready, with at most one object in the event.
    bool _PickUpEvent(Event& event);
    // Empties the registry and waits for every receive thread to end; final.
    void Term();

    bool IsTerminated() const { return _fdMax.load() == FD_TERMINATED; }
    int GetFDMax() const { return _fdMax.load(); }

protected:
    // What every receive thread's loop polls: not terminated and the shared stop flag clear.
    bool _IsRunning() const { return !IsTerminated() && !_threads[0].stop.load(); }

private:
    static constexpr int FD_TERMINATED = -2;

    os::ReadWriteMutex _lock;
    // The registry in its serving order: descriptors with their events, and their objects.
    std::vector<pollfd> _watch;
    std::vector<void*> _objects;
    std::atomic<int> _fdMax{-1}; // -1: nothing registered, -2: terminated
    std::unique_ptr<os::Thread[]> _threads;
    uint32_t _threadCount = 0;

    void _UpdateFDMax();
    void* _FirstReady(const pollfd* ready, int count) const;
};
} // namespace inet
