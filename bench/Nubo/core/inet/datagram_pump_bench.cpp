// Datagrams per second received on 127.0.0.1: the datagram pump (one receive thread per
// processor, and one thread) against a Boost.Asio async_receive_from loop and a plain recvmmsg
// loop, fed by 1 to 8 sending threads with datagrams of 64 to 1400 bytes. A round ends when every
// datagram sent was either received or dropped by the kernel for want of room in the socket's
// buffer; "lost" is the datagrams dropped per round, after an untimed first round.
#include "Nubo/core/inet/datagram_pump.h"
#include "tests/support/datagram_receivers.h"

#include <benchmark/benchmark.h>
#include <linux/sock_diag.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t DATAGRAMS_PER_ROUND = 40000;
constexpr auto ROUND_LIMIT = std::chrono::seconds(2); // only when a count goes missing

std::atomic<uint64_t> received{0};

// The datagrams the kernel dropped on the socket because its receive buffer was full.
uint64_t Dropped(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof(info);
    getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len);
    return info[SK_MEMINFO_DROPS];
}

// Sends one round from the given number of threads and waits until each datagram sent was
// received or dropped; answers the datagrams lost.
uint64_t SendRound(uint16_t port, int fd, uint32_t size, int threads)
{
    uint64_t received_before = received.load(), dropped_before = Dropped(fd);
    std::atomic<uint64_t> sent{0};
    std::vector<std::thread> senders;
    for(int t = 0; t < threads; t++)
        senders.emplace_back(
            [=, &sent]
            {
                inet::Socket s;
                s.Create(testing_support::Loopback4(0), SOCK_DGRAM);
                std::vector<char> data(size, 'd');
                sockaddr_in to = testing_support::Loopback4(port);
                uint64_t n = 0;
                for(uint32_t i = 0; i < DATAGRAMS_PER_ROUND / uint32_t(threads); i++)
                    n += s.SendTo(data.data(), size, to);
                sent += n;
            });
    for(std::thread& t : senders)
        t.join();
    auto deadline = std::chrono::steady_clock::now() + ROUND_LIMIT;
    while(received.load() - received_before + Dropped(fd) - dropped_before < sent &&
          std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    uint64_t arrived = received.load() - received_before;
    return arrived >= sent ? 0 : sent - arrived;
}

template <typename RECEIVER> void Run(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    int threads = int(state.range(1));
    RECEIVER receiver;
    if(!receiver.Port())
    {
        state.SkipWithError("the receiver did not start");
        return;
    }
    // A first round goes untimed and uncounted: the receiver's threads, and the processors they
    // run on, take their first turn there.
    SendRound(receiver.Port(), receiver.Handle(), size, threads);
    received = 0;
    uint64_t lost = 0;
    for(auto _ : state)
        lost += SendRound(receiver.Port(), receiver.Handle(), size, threads);
    state.SetItemsProcessed(int64_t(received.load()));
    state.counters["lost"] = benchmark::Counter(double(lost), benchmark::Counter::kAvgIterations);
}

void Count(uint32_t datagrams) { received.fetch_add(datagrams, std::memory_order_relaxed); }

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
    ->Name("ReceiveLoopback_Quorvel")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<PumpReceiver<1>>)
    ->Name("ReceiveLoopbackOneThread_Quorvel")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<AsioReceiver>)
    ->Name("ReceiveLoopback_AsioAsyncReceiveFrom")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<RecvmmsgReceiver>)
    ->Name("ReceiveLoopback_RecvmmsgLoop")
    ->Apply(Sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
