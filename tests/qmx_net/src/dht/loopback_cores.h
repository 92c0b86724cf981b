#pragma once
// Network service cores on real UDP sockets on loopback, their tick stepped by the test: a seam
// with the system's transport and random source, a manual clock and an interface source that
// lists one interface, so the cores count as connected on a machine with loopback only.
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/fabric/manual_clock.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace dht_test
{
class OneInterface : public jxq::InterfaceSource
{
public:
    uint32_t ListIPv4(jxq::InterfaceAddress* out, uint32_t max) override
    {
        if(!max)
            return 0;
        out[0] = {htonl(0x7F000001), htonl(0x7FFFFFFF), htonl(0xFF000000), "lo"};
        return 1;
    }
    uint32_t ListIPv6(jxq::IPv6InterfaceAddress*, uint32_t) override { return 0; }
    int GetChangeState() override { return 0; }
};

// The system's transport, whose pumps start `threads` receive threads each (0: as the core asks,
// one per processor), so that hundreds of cores fit in one process.
class PumpThreadsTransport : public jxq::SystemTransport
{
public:
    uint32_t threads = 0;
    std::unique_ptr<Pump> StartPump(uint32_t buffer_size, uint32_t asked) override
    {
        return SystemTransport::StartPump(buffer_size, threads ? threads : asked);
    }
};

class LoopbackCores
{
public:
    fabric::ManualClock clock;
    jxq::NetworkRandom random = jxq::NetworkRandom::System();
    OneInterface interfaces;
    PumpThreadsTransport transport;
    std::vector<std::unique_ptr<jxq::NetworkServiceCore>> cores;

    ~LoopbackCores()
    {
        for(auto& c : cores)
            c->Stop();
    }
    jxq::NetworkServiceCore& Add(const jxq::DhtAddress& id, const char* cache,
                                 const char* bootstrap_file = nullptr, uint32_t modules = 0)
    {
        cores.push_back(std::make_unique<jxq::NetworkServiceCore>(
            jxq::NetworkSeam{&clock, &random, &interfaces, &transport, true}));
        jxq::NetworkServiceCore& c = *cores.back();
        c.SetCachePath(cache);
        c.Start("lo", 0, id, jxq::NETSVC_DHT | modules, {}, bootstrap_file);
        return c;
    }
    // 100 ms: one tick of every core, after the datagrams in flight have been handled (at most 2 s
    // of waiting for them).
    void Tick()
    {
        AwaitQuiet();
        Step();
    }
    // 100 ms without waiting for anything.
    void Step()
    {
        for(int half = 0; half < 2; half++)
        {
            clock.Advance(50);
            for(auto& c : cores)
                c->_TickingStep();
        }
    }
    bool AwaitQuiet()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while(std::chrono::steady_clock::now() < until)
        {
            uint64_t sent = 0, received = 0;
            for(auto& c : cores)
            {
                jxq::NetworkState_DHT s{};
                c->GetDHT()->GetState(s);
                sent += s.packets_sent, received += s.packets_received;
            }
            if(received >= sent)
                return true;
            std::this_thread::yield();
        }
        return false;
    }
};
} // namespace dht_test
