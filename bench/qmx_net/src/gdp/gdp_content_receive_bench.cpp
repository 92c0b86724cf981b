// Content datagrams of an item received on 127.0.0.1 and taken into its download task: the core's
// pump and dispatcher hand each to the gossip layer, which reads it, finds (or, for the first
// piece, makes) the item's task and copies the piece in. The peer is a bare recvmmsg loop fed the
// same datagrams, which only counts them. A round is one fresh item of 2048 pieces sent by one
// thread; it ends when all of it has been taken (or nothing new came for 50 ms: the rest counts as
// lost), and only the time until the last arrival is charged. The table compares datagrams taken
// per second ("datagrams_per_s").
#include "qmx_net/src/gdp/gdp_packets.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"
#include "tests/support/datagram_receivers.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t PIECES = 2048;
constexpr uint32_t ITEM_SIZE = PIECES * jxq::GDP_PIECE_SIZE;
constexpr auto QUIET = std::chrono::milliseconds(50);
using Clock = std::chrono::steady_clock;

// The content datagrams of item number `seed`, in order.
struct Round
{
    jxq::GdpKey key;
    std::vector<std::string> datagrams;
    explicit Round(uint32_t seed)
    {
        const std::string item = gdp_test::Item(ITEM_SIZE, seed);
        key = gdp_test::KeyOf(item);
        for(uint32_t offset = 0; offset < ITEM_SIZE; offset += jxq::GDP_PIECE_SIZE)
        {
            jxq::GdpPacketBuf p;
            jxq::GdpBuildMessageContentPacket(key.Hash, key.Hint, ITEM_SIZE, offset, jxq::GDP_PIECE_SIZE,
                                              reinterpret_cast<const uint8_t*>(item.data()) + offset, p);
            datagrams.emplace_back(reinterpret_cast<const char*>(p.Data()), p.GetLength());
        }
    }
};

// Sends the round to the port and waits until `taken` reaches all of it or stays still for 50 ms;
// answers the seconds from the first send to the last arrival, and what was taken.
std::pair<double, uint64_t> Run(uint16_t port, const Round& round, const std::function<uint64_t()>& taken)
{
    const auto began = Clock::now();
    std::thread sender(
        [&]
        {
            inet::Socket s;
            s.Create(testing_support::Loopback4(0), SOCK_DGRAM);
            const sockaddr_in to = testing_support::Loopback4(port);
            for(const std::string& d : round.datagrams)
                s.SendTo(d.data(), uint32_t(d.size()), to);
        });
    auto last = began;
    uint64_t seen = 0;
    for(; seen < PIECES && Clock::now() - last < QUIET;)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if(uint64_t now = taken(); now != seen)
            seen = now, last = Clock::now();
    }
    sender.join();
    return {std::chrono::duration<double>(last - began).count(), seen};
}

// The gossip layer of a core as the node runs it (a receive thread per processor), its slot 0
// keeping what completes.
struct OursReceiver
{
    gdp_test::StoreSlot slot;
    jxq::NetworkServiceCore core;
    jxq::GdpKey key{};

    OursReceiver()
    {
        core.Start("bench", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP, {}, nullptr,
                   testing_support::BENCH_RECV_BUFFER);
        if(jxq::GossipDataPropagation* gdp = core.GetGossipData())
        {
            gdp->SetOnDataCallback(0, &slot);
            gdp->Permissions(0).PeerLimit = ITEM_SIZE;
        }
    }
    ~OursReceiver()
    {
        if(jxq::GossipDataPropagation* gdp = core.GetGossipData())
            gdp->SetOnDataCallback(0, nullptr);
        core.Stop();
    }
    uint16_t Port() const { return core.GetGossipData() ? uint16_t(core.GetUdpPort()) : 0; }
    void Begin(const Round& round) { key = round.key; }
    uint64_t Taken()
    {
        jxq::GdpDownloadTaskStatus status;
        if(!core.GetGossipData()->QueryDownloadTask(key.Hash, key.Hint, status))
            return slot.assembled.load() ? PIECES : 0; // done and handed over already
        return status.Downloaded / jxq::GDP_PIECE_SIZE;
    }
    void End() { core.GetGossipData()->RemoveDownloadTask(key.Hash, key.Hint), slot.assembled = 0; }
};

std::atomic<uint64_t> counted{0};
void Count(uint32_t datagrams) { counted.fetch_add(datagrams, std::memory_order_relaxed); }

struct RecvmmsgCounter
{
    testing_support::RecvmmsgReceiver<Count> receiver;
    uint64_t start = 0;
    uint16_t Port() const { return receiver.Port(); }
    void Begin(const Round&) { start = counted.load(); }
    uint64_t Taken() { return counted.load() - start; }
    void End() {}
};

template <typename RECEIVER> void Receive(benchmark::State& state)
{
    RECEIVER receiver;
    if(!receiver.Port())
        return state.SkipWithError("the receiver did not start");
    uint32_t seed = 1;
    uint64_t sent = 0, taken = 0;
    double seconds = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        const Round round(seed++);
        receiver.Begin(round);
        state.ResumeTiming();
        const auto [time, got] = Run(receiver.Port(), round, [&] { return receiver.Taken(); });
        receiver.End();
        state.SetIterationTime(time);
        seconds += time, sent += PIECES, taken += got;
    }
    state.SetItemsProcessed(int64_t(taken));
    state.counters["lost"] = double(sent - taken);
    state.counters["datagrams_per_s"] = seconds > 0 ? double(taken) / seconds : 0;
}

void ContentReceive_Quorvel(benchmark::State& s) { Receive<OursReceiver>(s); }
void ContentReceive_Recvmmsg(benchmark::State& s) { Receive<RecvmmsgCounter>(s); }
} // namespace

BENCHMARK(ContentReceive_Quorvel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ContentReceive_Recvmmsg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
