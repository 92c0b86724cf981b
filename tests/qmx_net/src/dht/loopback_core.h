#pragma once
// A stand-in core on a real UDP socket bound to every IPv4 address at a port the system picks: a
// receive thread hands each datagram of kind 'd' to the DHT. Sends and deliveries are counted
// process-wide, so a test can wait until every datagram sent on loopback has been handled.
#include "qmx_net/src/dht/interim_core.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dht_test
{
inline std::atomic<uint64_t> loopback_sent{0}, loopback_handled{0};

// Only while no loopback core runs.
inline void ResetLoopbackCounters()
{
    loopback_sent = loopback_handled = 0;
}

// Waits until every datagram sent so far has been handled (at most the time given).
inline bool AwaitLoopbackQuiet(std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while(loopback_handled.load() < loopback_sent.load())
    {
        if(std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class LoopbackCore
{
public:
    jxq::NetworkServiceCore core;
    uint16_t port = 0;

    LoopbackCore()
    {
        _fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        core.ipv6_open = false;
        core.on_send = [this](const uint8_t* d, uint32_t n, const jxq::NetworkAddress& to, uint32_t)
        {
            if(!to.IsIPv4())
                return false;
            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_addr.s_addr = to.v4.IP;
            dest.sin_port = to.v4.Port;
            bool ok = sendto(_fd, d, n, 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) == ssize_t(n);
            loopback_sent += ok;
            return ok;
        };
    }
    void Run()
    {
        _receiver = std::thread(
            [this]
            {
                uint8_t buf[4497];
                while(!_stop.load())
                {
                    pollfd p{_fd, POLLIN, 0};
                    if(poll(&p, 1, 20) <= 0)
                        continue;
                    sockaddr_in from{};
                    socklen_t len = sizeof(from);
                    ssize_t n = recvfrom(_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
                    if(n <= 0)
                        continue;
                    if(buf[0] == 'd' && core.receivers['d'])
                    {
                        jxq::PacketRecvContext c;
                        c.sender.SetIPv4(jxq::IPv4{from.sin_addr.s_addr, from.sin_port});
                        core.receivers['d'](buf, uint32_t(n), c);
                    }
                    loopback_handled++;
                }
            });
    }
    // Ends the receive thread; call before the DHT it delivers to goes.
    void Stop()
    {
        _stop = true;
        if(_receiver.joinable())
            _receiver.join();
    }
    ~LoopbackCore()
    {
        Stop();
        close(_fd);
    }

private:
    int _fd;
    std::atomic<bool> _stop{false};
    std::thread _receiver;
};

} // namespace dht_test
