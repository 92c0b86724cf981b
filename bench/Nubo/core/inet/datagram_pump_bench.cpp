// Datagrams per second received on 127.0.0.1: the datagram pump (one receive thread per
// processor, and one thread) against a Boost.Asio async_receive_from loop and a plain recvmmsg
// loop, fed by 1 to 8 sending threads with datagrams of 64 to 1400 bytes. Every receiver counts
// what it got; the rate is what arrived, "lost" what the kernel dropped.
#include "Nubo/core/inet/datagram_pump.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t DATAGRAMS_PER_ROUND = 40000;
constexpr int RECV_BUFFER = 8 << 20;
constexpr uint32_t DATAGRAM_MAX = 4497;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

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
                s.Create(Loopback(0), SOCK_DGRAM);
                std::vector<char> data(size, 'd');
                sockaddr_in to = Loopback(port);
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

struct CountingSocket : inet::DatagramSocket
{
    void OnRecv(inet::Datagram* d)
    {
        if(d)
            received.fetch_add(1, std::memory_order_relaxed);
    }
};

// THREADS 0: one receive thread per processor, as the node runs it.
template <uint32_t THREADS> struct PumpReceiver
{
    CountingSocket socket;
    inet::DatagramPump<CountingSocket> pump;

    PumpReceiver()
    {
        socket.Create(Loopback(0));
        socket.SetBufferSize(RECV_BUFFER, true);
        pump.Init(DATAGRAM_MAX, THREADS);
        pump.AddObject(&socket);
    }
    ~PumpReceiver() { pump.Term(); }
    uint16_t Port() const { return socket.GetBindPort(); }
};

struct AsioReceiver
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket{io, {boost::asio::ip::address_v4::loopback(), 0}};
    boost::asio::ip::udp::endpoint from;
    char buffer[DATAGRAM_MAX];
    std::thread runner;

    AsioReceiver()
    {
        socket.set_option(boost::asio::socket_base::receive_buffer_size(RECV_BUFFER));
        Receive();
        runner = std::thread([this] { io.run(); });
    }
    ~AsioReceiver()
    {
        io.stop();
        runner.join();
    }
    void Receive()
    {
        socket.async_receive_from(boost::asio::buffer(buffer), from,
                                  [this](const boost::system::error_code& err, size_t)
                                  {
                                      if(err)
                                          return;
                                      received.fetch_add(1, std::memory_order_relaxed);
                                      Receive();
                                  });
    }
    uint16_t Port() const { return socket.local_endpoint().port(); }
};

struct RecvmmsgReceiver
{
    static constexpr unsigned BATCH = 64;
    inet::Socket socket;
    std::atomic<bool> stop{false};
    std::thread runner;

    RecvmmsgReceiver()
    {
        socket.Create(Loopback(0), SOCK_DGRAM);
        socket.SetBufferSize(RECV_BUFFER, true);
        timeval wake = {0, 50000};
        setsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
        runner = std::thread([this] { Loop(); });
    }
    ~RecvmmsgReceiver()
    {
        stop = true;
        runner.join();
    }
    void Loop()
    {
        static thread_local char buffers[BATCH][DATAGRAM_MAX];
        mmsghdr msgs[BATCH];
        iovec iov[BATCH];
        sockaddr_in6 from[BATCH];
        while(!stop)
        {
            for(unsigned i = 0; i < BATCH; i++)
            {
                iov[i] = {buffers[i], DATAGRAM_MAX};
                msgs[i].msg_hdr = {&from[i], sizeof(from[i]), &iov[i], 1, nullptr, 0, 0};
            }
            int n = recvmmsg(socket.GetHandle(), msgs, BATCH, MSG_WAITFORONE, nullptr);
            if(n > 0)
                received.fetch_add(uint64_t(n), std::memory_order_relaxed);
        }
    }
    uint16_t Port() const { return socket.GetBindPort(); }
};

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
