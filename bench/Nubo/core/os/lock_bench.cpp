// The recursive critical section against std::mutex and std::recursive_mutex, alone and with four
// threads contending for one counter; the event against std::condition_variable, as a ping-pong of
// two threads each waking the other through a manual-reset signal (set, waited for, reset).
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/event.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
template <typename LOCK, typename HOLD> void Counted(benchmark::State& state, LOCK& lock, HOLD hold)
{
    static uint64_t counter = 0; // written only under the lock
    for(auto _ : state)
        hold(lock, [] { counter++; });
    benchmark::DoNotOptimize(counter);
}

void Lock_Quorvel(benchmark::State& state)
{
    static os::CriticalSection cs;
    Counted(state, cs,
            [](os::CriticalSection& l, auto work)
            {
                os::CriticalSection::Holder hold(l);
                work();
            });
}

template <typename MUTEX> void Lock(benchmark::State& state)
{
    static MUTEX mutex;
    Counted(state, mutex,
            [](MUTEX& m, auto work)
            {
                std::lock_guard hold(m);
                work();
            });
}

void Lock_StdMutex(benchmark::State& state) { Lock<std::mutex>(state); }
void Lock_StdRecursiveMutex(benchmark::State& state) { Lock<std::recursive_mutex>(state); }

// The std form of a manual-reset signal, as a caller would write it.
class StdSignal
{
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _set = false;

public:
    void Set()
    {
        std::lock_guard lock(_mutex);
        _set = true;
        _cv.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(_mutex);
        _set = false;
    }
    void Wait()
    {
        std::unique_lock lock(_mutex);
        _cv.wait(lock, [this] { return _set; });
    }
};

struct EventSignal
{
    os::Event event;
    void Set() { event.Set(); }
    void Reset() { event.Reset(); }
    void Wait() { event.WaitSignal(); }
};

// One iteration is a round trip: this thread wakes the partner and waits for its answer.
template <typename SIGNAL> void PingPong(benchmark::State& state)
{
    SIGNAL ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner(
        [&]
        {
            for(;;)
            {
                ping.Wait();
                ping.Reset();
                if(stop.load())
                    return;
                pong.Set();
            }
        });
    for(auto _ : state)
    {
        ping.Set();
        pong.Wait();
        pong.Reset();
    }
    stop.store(true);
    ping.Set();
    partner.join();
}

void PingPong_Quorvel(benchmark::State& state) { PingPong<EventSignal>(state); }
void PingPong_StdConditionVariable(benchmark::State& state) { PingPong<StdSignal>(state); }
} // namespace

BENCHMARK(Lock_Quorvel)->Threads(1)->Threads(4);
BENCHMARK(Lock_StdMutex)->Threads(1)->Threads(4);
BENCHMARK(Lock_StdRecursiveMutex)->Threads(1)->Threads(4);
BENCHMARK(PingPong_Quorvel)->UseRealTime();
BENCHMARK(PingPong_StdConditionVariable)->UseRealTime();
