// The address queries the other modules make on every packet, from 8 threads at once while a
// writer republishes the LAN peer list: GetLocalIP and IsSubnetIP over the interface table and a
// walk of LAN discovery's published list. The peer keeps the same interface entries and the same
// 50 peers in containers behind a std::shared_mutex, taken shared by each of the three queries as
// the three calls do, and its writer replaces the peer list as often as ours is published (each
// tick). Ours reads snapshots without a lock; the peer's readers share the lock's counter.
#include "tests/qmx_net/loopback/lan_peers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using lan_bench::PEERS;
constexpr int THREADS = 8;
constexpr auto REPUBLISH = std::chrono::milliseconds(100); // the tick

// A writer thread that calls `republish` every 100 ms until the benchmark ends.
class Writer
{
public:
    template <typename F>
    explicit Writer(F republish)
        : _thread(
              [this, republish]
              {
                  while(!_stop.load())
                  {
                      republish();
                      std::this_thread::sleep_for(REPUBLISH);
                  }
              })
    {
    }
    ~Writer()
    {
        _stop = true;
        _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Destinations the queries ask about: one of our addresses and one elsewhere.
struct Destinations
{
    uint32_t ours, elsewhere = htonl(0xC6336407); // 198.51.100.7
};

struct Ours
{
    lan_bench::Sinks sinks;
    lan_bench::LanCore lan{sinks};
    Destinations to;
    // Emptied and filled again, so the next tick publishes a new list.
    Writer writer{[this]
                  {
                      lan.core._GetLocalSwarm()->ForceRefresh();
                      lan.Fill(sinks);
                  }};
    bool listed; // the first list is out, so that every query walks 50 peers, as the peer's do
    Ours() : listed(lan.AwaitPeers()) { to.ours = lan.core.GetLocalIP(to.elsewhere); }
};

void AddressQueries_Quorvel(benchmark::State& state)
{
    static Ours* ours = nullptr;
    // The other threads meet the list at the loop's start, which waits for every thread; the
    // first one's end waits for theirs, so the list outlives their reads.
    if(state.thread_index() == 0 && !(ours = new Ours)->listed)
        state.SkipWithError("LAN discovery did not list the 50 peers");
    uint64_t found = 0;
    for(auto _ : state)
    {
        const jxq::NetworkServiceCore& core = ours->lan.core;
        found += core.GetLocalIP(ours->to.elsewhere) + core.IsSubnetIP(ours->to.ours);
        if(const jxq::LocalSwarm::PeerList* peers = core._GetLocalSwarm()->GetPeerList())
            for(uint32_t i = 0; i < peers->Count; i++)
                found += peers->Addresses[i].v4.Port;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    if(state.thread_index() == 0)
    {
        delete ours;
        ours = nullptr;
    }
}

struct Locked
{
    using Interface = jxq::NetworkServiceCore::LocalInterface;
    mutable std::shared_mutex lock;
    std::unordered_map<uint32_t, Interface> interfaces;
    std::vector<jxq::NetworkAddress> peers;
    lan_bench::Sinks sinks;
    Destinations to;
    Writer writer{[this]
                  {
                      std::vector<jxq::NetworkAddress> fresh;
                      for(uint32_t i = 0; i < PEERS; i++)
                          fresh.push_back(sinks.At(i));
                      std::unique_lock<std::shared_mutex> hold(lock);
                      peers.swap(fresh);
                  }};

    // The interfaces of a core, copied out of its table.
    explicit Locked(const jxq::NetworkServiceCore& core)
    {
        os::ThreadSafeMutable<jxq::NetworkServiceCore::LocalInterfaceTable>::Snapshot table(
            core.GetLocalInterfaces());
        std::unique_lock<std::shared_mutex> hold(lock);
        for(const auto& [ip, e] : *table)
            interfaces[ip] = e;
        // The first list, as ours is out before its queries begin.
        for(peers.clear(); peers.size() < PEERS;)
            peers.push_back(sinks.At(uint32_t(peers.size())));
    }
    static bool Matches(const Interface& e, uint32_t ip) { return ((e.Address ^ ip) & e.Netmask) == 0; }
    uint32_t GetLocalIP(uint32_t destination) const
    {
        std::shared_lock<std::shared_mutex> hold(lock);
        for(const auto& [ip, e] : interfaces)
            if(Matches(e, destination))
                return ip;
        return interfaces.empty() ? 0 : interfaces.begin()->first;
    }
    bool IsSubnetIP(uint32_t ip) const
    {
        std::shared_lock<std::shared_mutex> hold(lock);
        return std::any_of(interfaces.begin(), interfaces.end(),
                           [&](const auto& entry) { return Matches(entry.second, ip); });
    }
};

void AddressQueries_SharedMutexMap(benchmark::State& state)
{
    static Locked* locked = nullptr;
    if(state.thread_index() == 0)
    {
        lan_bench::LoopbackLanSeam seam; // the interfaces ours sees
        jxq::NetworkServiceCore core(seam.Get());
        core.Start("bench", 0, {}, 0x1); // the network clock alone: the sockets and the table
        locked = new Locked(core);
        locked->to.ours = core.GetLocalIP(locked->to.elsewhere);
    }
    uint64_t found = 0;
    for(auto _ : state)
    {
        found += locked->GetLocalIP(locked->to.elsewhere) + locked->IsSubnetIP(locked->to.ours);
        {
            std::shared_lock<std::shared_mutex> hold(locked->lock);
            for(const jxq::NetworkAddress& peer : locked->peers)
                found += peer.v4.Port;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    if(state.thread_index() == 0)
    {
        delete locked;
        locked = nullptr;
    }
}
} // namespace

BENCHMARK(AddressQueries_Quorvel)->Threads(THREADS)->UseRealTime();
BENCHMARK(AddressQueries_SharedMutexMap)->Threads(THREADS)->UseRealTime();
