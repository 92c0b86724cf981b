// Peers' time samples taken from 8 threads at once by the network clock, against the same sums
// kept in a std::unordered_map behind a std::mutex. The clock is stable with a genesis reset, so
// samples are only collected, as on a node that has settled; each thread samples 64 peers of its
// own in turn. The peer does less: no wrap resolution, no outlier limit, no clock read (ours reads
// the wall clock once per sample, as it must; the peer time offered is read once per run).
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/netsvc_core.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

struct MutexSums
{
    struct Sum
    {
        int64_t sum = 0;
        uint32_t count = 0;
    };
    std::mutex lock;
    std::unordered_map<uint64_t, Sum> sums;
};

void OnPeerTimeSample_StdMutexMap(benchmark::State& state)
{
    static MutexSums* m = nullptr;
    if(state.thread_index() == 0)
        m = new MutexSums;
    uint64_t keys[PEERS_PER_THREAD];
    for(uint32_t i = 0; i < PEERS_PER_THREAD; i++)
        keys[i] = uint64_t(state.thread_index()) << 32 | i;
    uint32_t i = 0;
    for(auto _ : state)
    {
        std::lock_guard<std::mutex> hold(m->lock);
        MutexSums::Sum& s = m->sums[keys[i++ % PEERS_PER_THREAD]];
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
} // namespace

BENCHMARK(OnPeerTimeSample_Quorvel)->Threads(THREADS)->UseRealTime();
BENCHMARK(OnPeerTimeSample_StdMutexMap)->Threads(THREADS)->UseRealTime();
