// Datagrams per second received on 127.0.0.1: the datagram pump (one receive thread per
// processor, and one thread) against a Boost.Asio async_receive_from loop and a plain recvmmsg
// loop, fed by 1 to 8 sending threads with datagrams of 64 to 1400 bytes. A round ends when every
// datagram sent was either received or dropped by the kernel for want of room in the socket's
// buffer; "lost" is the datagrams dropped per round.
#include "Nubo/core/inet/datagram_pump.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <linux/sock_diag.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t DATAGRAMS_PER_ROUND = 40000;
constexpr int RECV_BUFFER = 8 << 20;
constexpr uint32_t DATAGRAM_MAX = 4497;
constexpr auto ROUND_LIMIT = std::chrono::seconds(2); // only when a count goes missing

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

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
                s.Create(Loopback(0), SOCK_DGRAM);
                std::vector<char> data(size, 'd');
                sockaddr_in to = Loopback(port);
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
    received = 0;
    uint64_t lost = 0;
    for(auto _ : state)
        lost += SendRound(receiver.Port(), receiver.Handle(), size, threads);
    state.SetItemsProcessed(int64_t(received.load()));
    state.counters["lost"] = benchmark::Counter(double(lost), benchmark::Counter::kAvgIterations);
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
        // A pump that did not start would only show as every datagram lost.
        if(!pump.Init(DATAGRAM_MAX, THREADS) || !pump.AddObject(&socket))
            throw std::runtime_error("the receive pump did not start");
    }
    ~PumpReceiver() { pump.Term(); }
    uint16_t Port() const { return socket.GetBindPort(); }
    int Handle() const { return socket.GetHandle(); }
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
    int Handle() { return socket.native_handle(); }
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
    int Handle() const { return socket.GetHandle(); }
};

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
