// Peers' time samples taken from 8 threads at once by the network clock, against the same sums kept
// in a std::unordered_map behind a std::mutex. The clock is stable with a genesis reset, so samples
// are only collected, as on a node that has settled; each thread samples 64 peers of its own in
// turn. The same sums are also kept in 16 maps, each behind its own mutex. The peers do less: no
// wrap resolution, no outlier limit, no clock read (ours reads the wall clock once per sample, as
// it must; the peer time offered is read once per run).
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/netsvc_core.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace
{
constexpr int THREADS = 8;
constexpr uint32_t PEERS_PER_THREAD = 64;

jxq::PacketRecvContext Peer(int thread, uint32_t i)
{
    jxq::PacketRecvContext context;
    context.sender.SetIPv4(jxq::IPv4{htonl(0x0A000000u | uint32_t(thread) << 8 | i), htons(5000)});
    return context;
}

struct Clock
{
    jxq::NetworkServiceCore core;
    jxq::GossipNetworkTime gnt{&core};
    Clock() { gnt.Reset(true); }
};

void OnPeerTimeSample_Quorvel(benchmark::State& state)
{
    static Clock* clock = nullptr;
    if(state.thread_index() == 0)
        clock = new Clock;
    jxq::PacketRecvContext peers[PEERS_PER_THREAD];
    for(uint32_t i = 0; i < PEERS_PER_THREAD; i++)
        peers[i] = Peer(state.thread_index(), i);
    // The genesis clock's time is the wall clock's; a run ends long before its samples would lie
    // 30 s off and count as outliers.
    const auto now = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    uint32_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(clock->gnt.OnPeerTimeSample(now, 20, peers[i++ % PEERS_PER_THREAD]));
    state.SetItemsProcessed(int64_t(state.iterations()));
    if(state.thread_index() == 0)
    {
        delete clock;
        clock = nullptr;
    }
}

// The sums in SHARDS maps, each behind its own mutex, a peer's map chosen by its key's hash.
template <uint32_t SHARDS> struct MutexSums
{
    struct Sum
    {
        int64_t sum = 0;
        uint32_t count = 0;
    };
    struct alignas(64) Shard // a cache line of its own, so that no two locks share one
    {
        std::mutex lock;
        std::unordered_map<uint64_t, Sum> sums;
    };
    Shard shards[SHARDS];

    Shard& Of(uint64_t key) { return shards[std::hash<uint64_t>{}(key) % SHARDS]; }
};

template <uint32_t SHARDS> void MutexMaps(benchmark::State& state)
{
    static MutexSums<SHARDS>* m = nullptr;
    if(state.thread_index() == 0)
        m = new MutexSums<SHARDS>;
    uint64_t keys[PEERS_PER_THREAD];
    for(uint32_t i = 0; i < PEERS_PER_THREAD; i++)
        keys[i] = uint64_t(state.thread_index()) << 32 | i;
    uint32_t i = 0;
    for(auto _ : state)
    {
        uint64_t key = keys[i++ % PEERS_PER_THREAD];
        auto& shard = m->Of(key);
        std::lock_guard<std::mutex> hold(shard.lock);
        auto& s = shard.sums[key];
        s.sum += 10, s.count++;
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    if(state.thread_index() == 0)
    {
        delete m;
        m = nullptr;
    }
}

void OnPeerTimeSample_StdMutexMap(benchmark::State& s) { MutexMaps<1>(s); }
// As a careful user writes it: 16 maps, so that 8 threads seldom wait for the same lock.
void OnPeerTimeSample_Std16MutexMaps(benchmark::State& s) { MutexMaps<16>(s); }
} // namespace

BENCHMARK(OnPeerTimeSample_Quorvel)->Threads(THREADS)->UseRealTime();
BENCHMARK(OnPeerTimeSample_StdMutexMap)->Threads(THREADS)->UseRealTime();
BENCHMARK(OnPeerTimeSample_Std16MutexMaps)->Threads(THREADS)->UseRealTime();
