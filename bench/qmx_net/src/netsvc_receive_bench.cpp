// Datagrams per second received on 127.0.0.1 through the network service core (its pump, its
// dispatcher and a receiver counting packets of one kind), plain and masked, against the bare
// datagram pump under it, a plain recvmmsg loop and Boost.Asio's async_receive_from. Sending
// threads put out a round of datagrams of 64 to 1400 bytes; a round ends when the receiver has
// counted all of them (or saw nothing new for 50 ms: the rest counts as lost), and only the time
// until the last datagram arrived is charged. The table compares datagrams delivered per second
// ("datagrams_per_s").
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "tests/support/datagram_receivers.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t DATAGRAMS_PER_ROUND = 20000;
constexpr auto QUIET = std::chrono::milliseconds(50); // a round without news for this long ends
static_assert(testing_support::BENCH_DATAGRAM_MAX == jxq::NetworkServiceCore::DATAGRAM_MAX,
              "the peers receive into slots as large as the core's");
using Clock = std::chrono::steady_clock;

// Every receiver counts the same way, the core and the pump once per datagram, the recvmmsg loop
// once per batch: into a counter of the receiving thread's own, on a cache line of its own, so
// that no count waits for another thread's; the waiting thread sums them and notes when the sum
// last grew (no receiver reads the clock).
struct alignas(64) Counter
{
    std::atomic<uint64_t> datagrams{0};
};
constexpr uint32_t COUNTERS = 64;
Counter counters[COUNTERS];
std::atomic<uint32_t> counters_taken{0};

void Count(uint32_t datagrams)
{
    // Shared only past 64 receiving threads in one run, which the atomic add keeps correct.
    thread_local Counter& mine = counters[counters_taken.fetch_add(1) % COUNTERS];
    mine.datagrams.fetch_add(datagrams, std::memory_order_relaxed);
}

uint64_t Received()
{
    uint64_t sum = 0;
    for(const Counter& c : counters)
        sum += c.datagrams.load(std::memory_order_relaxed);
    return sum;
}

// The datagram of a round: 'd' and filler, or its length-keyed masked form of the same length.
std::vector<char> Datagram(uint32_t size, bool masked)
{
    std::vector<char> d(size, 'x');
    d[0] = 'd';
    if(masked)
    {
        uint32_t inner = size - jxq::MASK_LENGTH_KEYED_PREFIX;
        std::vector<char> m(size);
        m[0] = char(jxq::MASK_LENGTH_KEYED_0), m[1] = char(jxq::MASK_LENGTH_KEYED_1);
        std::copy(d.begin(), d.begin() + inner, m.begin() + 2);
        jxq::MaskBytes(reinterpret_cast<uint8_t*>(m.data() + 2), inner, jxq::MaskingLengthKey(inner));
        return m;
    }
    return d;
}

// Sends a round and waits for it; answers the seconds from the first send to the last arrival.
double Round(uint16_t port, const std::vector<char>& datagram, int threads)
{
    uint64_t start = Received();
    uint32_t per_thread = DATAGRAMS_PER_ROUND / uint32_t(threads);
    auto began = Clock::now();
    std::vector<std::thread> senders;
    for(int t = 0; t < threads; t++)
        senders.emplace_back(
            [&]
            {
                inet::Socket s;
                s.Create(testing_support::Loopback4(0), SOCK_DGRAM);
                sockaddr_in to = testing_support::Loopback4(port);
                for(uint32_t i = 0; i < per_thread; i++)
                    s.SendTo(datagram.data(), uint32_t(datagram.size()), to);
            });
    // Watched while the senders run, so that the last arrival is seen when it comes.
    uint64_t expected = start + uint64_t(per_thread) * uint32_t(threads);
    Clock::time_point last = began;
    for(uint64_t seen = start; seen < expected && Clock::now() - last < QUIET;)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if(uint64_t now = Received(); now != seen)
            seen = now, last = Clock::now();
    }
    for(std::thread& t : senders)
        t.join();
    return std::chrono::duration<double>(last - began).count();
}

template <typename RECEIVER, bool MASKED = false> void Receive(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    int threads = int(state.range(1));
    std::vector<char> datagram = Datagram(size, MASKED);
    RECEIVER receiver;
    if(!receiver.Port())
    {
        state.SkipWithError("the receiver did not start");
        return;
    }
    const uint64_t before = Received();
    uint64_t sent = 0;
    double seconds = 0;
    for(auto _ : state)
    {
        double round = Round(receiver.Port(), datagram, threads);
        state.SetIterationTime(round);
        seconds += round;
        sent += DATAGRAMS_PER_ROUND / uint32_t(threads) * uint32_t(threads);
    }
    uint64_t delivered = Received() - before;
    state.SetItemsProcessed(int64_t(delivered));
    state.counters["lost"] = double(sent - delivered);
    // What the table compares: a receiver that drops datagrams must not look faster for it.
    state.counters["datagrams_per_s"] = seconds > 0 ? double(delivered) / seconds : 0;
}

// The core as the node runs it: one receive thread per processor, kind 'd' bound.
struct CoreReceiver
{
    jxq::NetworkServiceCore core;

    CoreReceiver()
    {
        core.Start("bench", 0, {}, jxq::NETSVC_HOB, {}, nullptr, testing_support::BENCH_RECV_BUFFER);
        core.SetPacketOnRecvCallBack('d', this, &CoreReceiver::OnPacket);
    }
    void OnPacket(const void*, uint32_t, const jxq::PacketRecvContext&) { Count(1); }
    uint16_t Port() const { return uint16_t(core.GetUdpPort()); }
};

using PumpReceiver = testing_support::PumpReceiver<Count>;
using RecvmmsgReceiver = testing_support::RecvmmsgReceiver<Count>;
using AsioReceiver = testing_support::AsioReceiver<Count>;

void Sizes(benchmark::internal::Benchmark* b)
{
    for(int size : {64, 512, 1400})
        for(int threads : {1, 4})
            b->Args({size, threads});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

void Receive_Quorvel(benchmark::State& s) { Receive<CoreReceiver>(s); }
void ReceiveMasked_Quorvel(benchmark::State& s) { Receive<CoreReceiver, true>(s); }
void Receive_BarePump(benchmark::State& s) { Receive<PumpReceiver>(s); }
void Receive_Recvmmsg(benchmark::State& s) { Receive<RecvmmsgReceiver>(s); }
void Receive_Asio(benchmark::State& s) { Receive<AsioReceiver>(s); }
} // namespace

BENCHMARK(Receive_Quorvel)->Apply(Sizes);
BENCHMARK(ReceiveMasked_Quorvel)->Apply(Sizes);
BENCHMARK(Receive_BarePump)->Apply(Sizes);
BENCHMARK(Receive_Recvmmsg)->Apply(Sizes);
BENCHMARK(Receive_Asio)->Apply(Sizes);
