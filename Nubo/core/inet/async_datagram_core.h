#pragma once
// inet::AsyncDatagramCoreBase: the untyped receive engine under inet::DatagramPump. It keeps a
// registry of at most 1020 sockets, and its receive threads wait for any of them to become
// readable; each wake hands over ONE ready socket to be drained.
//
// The wait is an epoll set rather than select: a descriptor of any value can be watched (a
// process holding many files, as RocksDB stores do, gets socket descriptors beyond select's
// 1024-bit sets), an arrival wakes one waiting thread instead of all of them, and ready sockets
// are handed over in the order they became ready, so a busy socket cannot starve the others.
// A socket handed over is not watched again until its drainer re-arms it: when the drain ends
// (the socket stayed empty through a short pause, or after a bounded number of batches another
// socket was ready), or as soon as full batches show that one drainer falls behind (the handler
// holds it back, or the senders outpace it) and another thread should join in.
// So a load one drainer keeps up with is drained by one thread at a time in batches, without
// threads contending for the socket, and a heavier load spreads over more of them.
//
// One receive thread at a time waits on the watch set; the others are parked, the one that parked
// last on top. A thread that takes a ready socket first hands the wait to the top one, so a handler
// that blocks never holds up the other sockets, and a light load keeps going to the threads that
// ran last instead of waking each thread in turn (which costs the senders dearly). A thread back
// from its drain before the one it handed the wait to has run takes the wait back.
//
// Threads: every member may be called from any thread.
// On failure: _Init answers false when the watch set cannot be opened or a receive thread cannot
// start, and leaves the core stopped as Term does, with every thread it started ended; a later
// _Init may try again. _AddObject answers false and registers nothing.
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/rt/buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace inet
{
class AsyncDatagramCoreBase
{
public:
    static constexpr int MAX_OBJECTS = 1020;
    static constexpr int PICKUP_WAIT_MS = 200;

    // Kept at 1,020 slots although one wake fills one: the pump's interface and the registry's
    // limit are sized by it.
    struct Event
    {
        int count;
        void* slots[MAX_OBJECTS];
    };

    AsyncDatagramCoreBase() = default;
    AsyncDatagramCoreBase(const AsyncDatagramCoreBase&) = delete;
    AsyncDatagramCoreBase& operator=(const AsyncDatagramCoreBase&) = delete;
    ~AsyncDatagramCoreBase() { Term(); }

    // Starts thread_count threads (0: one per processor) running func(this) and answers once each
    // has reported its start; false, stopped, when not all of them could be started or one
    // reported that it cannot serve.
    [[nodiscard]] bool _Init(os::Thread::Function func, uint32_t thread_count, uint32_t stack_size);
    // What each receive thread calls first, once: whether it has what it needs to serve.
    void _ReportThreadStart(bool ready);
    // False for a descriptor already registered, a 1021st entry or a terminated core.
    [[nodiscard]] bool _AddObject(int fd, void* obj);
    void _RemoveObject(int fd);
    // Waits up to 200 ms, parked or on the watch set; true when a socket was ready, with its object
    // in the event (none when it was removed meanwhile).
    bool _PickUpEvent(Event& event);
    // Takes a socket that is ready now, without waiting, whichever thread holds the watch: its
    // object, or null when none is ready (or it was removed meanwhile).
    void* _TakeReady();
    // Watches a handed-over socket again (its remaining datagrams make it ready at once).
    void _Rearm(int fd);
    // Empties the registry and waits for every receive thread to end; final until the next _Init.
    void Term();

    bool IsTerminated() const { return _fd_max.load() == FD_TERMINATED; }
    int GetFDMax() const { return _fd_max.load(); }
    // What every receive thread polls, in its loop and between the batches of a drain: not
    // terminated and the shared stop flag clear.
    bool _IsRunning() const { return !IsTerminated() && !_threads[0].stop.load(); }

private:
    static constexpr int FD_TERMINATED = -2;

    struct Entry
    {
        int fd;
        void* obj;
    };
    // A receive thread's place in the hand-over of the wait.
    struct Waiter
    {
        std::atomic<uint32_t> turn{0}; // raised when the thread is to watch, or to stop
        bool started = false;          // has run since it was given the watch; under the wait lock
    };

    os::ReadWriteMutex _lock;
    rt::BufferOpBase<rt::_details::BufStgAdjustable<Entry, uint32_t>> _registry;
    int _epoll = -1;              // the watch set
    std::atomic<int> _fd_max{-1}; // -1: nothing registered, -2: terminated
    std::unique_ptr<os::Thread[]> _threads;
    uint32_t _thread_count = 0;
    std::atomic<uint32_t> _reported{0}; // threads of the last _Init that have reported their start
    std::atomic<uint32_t> _unready{0};  // of those, the ones that cannot serve
    std::mutex _wait_lock;              // guards the two below
    Waiter* _watcher = nullptr;
    std::vector<Waiter*> _parked;

    // Makes the calling thread the watcher, parking it until its turn; false when stopped or when
    // the wait ran out.
    bool _TakeTheWatch(Waiter& self);
    void _HandOverTheWatch(Waiter& self);
    void _WakeParked();
    static void _Wake(Waiter& w);
    bool _AllThreadsReady(uint32_t n);
    bool _OpenWatchSet();
    void _UpdateFDMax();
    Entry* _Find(int fd);
    void* _ObjectOf(int fd);
};
} // namespace inet
