// Datagrams per second received on 127.0.0.1: the datagram pump (one receive thread per
// processor, and one thread) against a Boost.Asio async_receive_from loop and a plain recvmmsg
// loop, fed by 1 to 8 sending threads with datagrams of 64 to 1400 bytes. Every receiver counts
// what it got; the rate is what arrived, "lost" what the kernel dropped.
#include "Nubo/core/inet/datagram_pump.h"
#include "tests/support/datagram_receivers.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t DATAGRAMS_PER_ROUND = 40000;

std::atomic<uint64_t> received{0};

// Sends one round from the given number of threads, then waits until the receiver has taken
// everything that arrived (no progress for 20 ms ends the wait).
void SendRound(uint16_t port, uint32_t size, int threads)
{
    uint64_t start = received.load();
    std::vector<std::thread> senders;
    for(int t = 0; t < threads; t++)
        senders.emplace_back(
            [=]
            {
                inet::Socket s;
                s.Create(testing_support::Loopback4(0), SOCK_DGRAM);
                std::vector<char> data(size, 'd');
                sockaddr_in to = testing_support::Loopback4(port);
                for(uint32_t i = 0; i < DATAGRAMS_PER_ROUND / uint32_t(threads); i++)
                    s.SendTo(data.data(), size, to);
            });
    for(std::thread& t : senders)
        t.join();
    uint64_t expected = start + DATAGRAMS_PER_ROUND / uint32_t(threads) * uint32_t(threads);
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(20);
    for(uint64_t seen = received.load(); seen < expected && Clock::now() < deadline;)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if(received.load() != seen)
            seen = received.load(), deadline = Clock::now() + std::chrono::milliseconds(20);
    }
}

template <typename RECEIVER> void Run(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    int threads = int(state.range(1));
    RECEIVER receiver;
    received = 0;
    for(auto _ : state)
        SendRound(receiver.Port(), size, threads);
    state.SetItemsProcessed(int64_t(received.load()));
    state.counters["lost"] =
        double(DATAGRAMS_PER_ROUND / uint32_t(threads) * uint32_t(threads)) * double(state.iterations()) -
        double(received.load());
}

void Count(uint32_t datagrams)
{
    received.fetch_add(datagrams, std::memory_order_relaxed);
}

template <uint32_t THREADS> using PumpReceiver = testing_support::PumpReceiver<Count, THREADS>;
using AsioReceiver = testing_support::AsioReceiver<Count>;
using RecvmmsgReceiver = testing_support::RecvmmsgReceiver<Count>;

void Sizes(benchmark::internal::Benchmark* b)
{
    for(int size : {64, 512, 1400})
        for(int threads : {1, 2, 4, 8})
            b->Args({size, threads});
}
} // namespace

BENCHMARK(Run<PumpReceiver<0>>)
    ->Name("DatagramPump")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<PumpReceiver<1>>)
    ->Name("DatagramPump1Thread")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<AsioReceiver>)
    ->Name("AsioAsyncReceiveFrom")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<RecvmmsgReceiver>)
    ->Name("RecvmmsgLoop")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
