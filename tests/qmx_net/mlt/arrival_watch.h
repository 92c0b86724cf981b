#pragma once
// mlt_test::ArrivalWatch: when a tunnel last took in a new reliable packet, so that a benchmark
// times a transfer until the receiver holds the data rather than until the sender hears of it
// (the last acknowledgement waits for a tick).
//
// Threads: a thread of its own reads the tunnel's highest received serial under the tunnel's lock
// every 250 us (a tenth of a percent of a transfer) until Stop.
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace mlt_test
{
class ArrivalWatch
{
public:
    explicit ArrivalWatch(const jxq::MLT_Tunnel& tunnel) : _tunnel(tunnel), _last(Clock::now())
    {
        _watcher = std::thread(
            [this]
            {
                for(uint32_t highest = _Highest(); !_stop.load(); std::this_thread::sleep_for(PERIOD))
                    if(uint32_t now = _Highest(); now != highest)
                        highest = now, _last = Clock::now();
            });
    }
    ~ArrivalWatch() { Stop(); }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Ends the watch and answers the time of the last new arrival it saw.
    std::chrono::steady_clock::time_point Stop()
    {
        _stop = true;
        if(_watcher.joinable())
            _watcher.join();
        return _last;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto PERIOD = std::chrono::microseconds(250);

    uint32_t _Highest() const
    {
        os::CriticalSection::Holder hold(_tunnel.GetLock());
        return _tunnel.GetHighestReceived();
    }

    const jxq::MLT_Tunnel& _tunnel;
    Clock::time_point _last; // written by the watcher only, read after the join
    std::atomic<bool> _stop{false};
    std::thread _watcher;
};
} // namespace mlt_test
