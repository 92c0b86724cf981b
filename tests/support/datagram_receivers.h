#pragma once
// Receivers of datagrams on 127.0.0.1 that the receive benchmarks put side by side: the bare
// datagram pump, a plain recvmmsg loop and a Boost.Asio async_receive_from loop. Each binds a port
// of the system's choosing with an 8 MiB receive buffer and calls COUNT with the number of
// datagrams it took, on its own receive threads.
// Threads: COUNT runs on the receivers' threads, several at once for a pump of several threads.
// On failure: the pump's and the recvmmsg receiver answer port 0 when they cannot bind (the pump's
// also when it cannot start), and count nothing; Asio's throws.
#include "Nubo/core/inet/datagram_pump.h"
#include "tests/support/loopback.h"

#include <boost/asio.hpp>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support
{
constexpr int BENCH_RECV_BUFFER = 8 << 20;
constexpr uint32_t BENCH_DATAGRAM_MAX = 4497; // the network service core's receive slot

using CountFunction = void (*)(uint32_t datagrams);

template <CountFunction COUNT> struct CountingSocket : inet::DatagramSocket
{
    void OnRecv(inet::Datagram* d)
    {
        if(d)
            COUNT(1);
    }
};

// THREADS 0: one receive thread per processor, as the node runs it.
template <CountFunction COUNT, uint32_t THREADS = 0> struct PumpReceiver
{
    CountingSocket<COUNT> socket;
    inet::DatagramPump<CountingSocket<COUNT>> pump;
    bool started = false; // a pump that did not start answers port 0, as an unbound one does

    PumpReceiver()
    {
        socket.Create(Loopback4(0));
        socket.SetBufferSize(BENCH_RECV_BUFFER, true);
        started = pump.Init(BENCH_DATAGRAM_MAX, THREADS) && pump.AddObject(&socket);
    }
    ~PumpReceiver() { pump.Term(); }
    uint16_t Port() const { return started ? socket.GetBindPort() : 0; }
    int Handle() const { return socket.GetHandle(); }
};

template <CountFunction COUNT> struct RecvmmsgReceiver
{
    static constexpr unsigned BATCH = 64;
    inet::Socket socket;
    std::atomic<bool> stop{false};
    std::thread runner;

    RecvmmsgReceiver()
    {
        socket.Create(Loopback4(0), SOCK_DGRAM);
        socket.SetBufferSize(BENCH_RECV_BUFFER, true);
        timeval wake = {0, 50000}; // looks at the stop flag this often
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
        std::vector<char> buffer(BATCH * BENCH_DATAGRAM_MAX);
        mmsghdr msgs[BATCH];
        iovec parts[BATCH];
        sockaddr_in6 from[BATCH];
        while(!stop)
        {
            for(unsigned i = 0; i < BATCH; i++)
            {
                parts[i] = {buffer.data() + i * BENCH_DATAGRAM_MAX, BENCH_DATAGRAM_MAX};
                msgs[i].msg_hdr = {&from[i], sizeof(from[i]), &parts[i], 1, nullptr, 0, 0};
            }
            int got = recvmmsg(socket.GetHandle(), msgs, BATCH, MSG_WAITFORONE, nullptr);
            if(got > 0)
                COUNT(uint32_t(got));
        }
    }
    uint16_t Port() const { return socket.GetBindPort(); }
    int Handle() const { return socket.GetHandle(); }
};

template <CountFunction COUNT> struct AsioReceiver
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket{io, {boost::asio::ip::address_v4::loopback(), 0}};
    boost::asio::ip::udp::endpoint from;
    char buffer[BENCH_DATAGRAM_MAX];
    std::thread runner;

    AsioReceiver()
    {
        socket.set_option(boost::asio::socket_base::receive_buffer_size(BENCH_RECV_BUFFER));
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
                                      COUNT(1);
                                      Receive();
                                  });
    }
    uint16_t Port() const { return socket.local_endpoint().port(); }
    int Handle() { return socket.native_handle(); }
};
} // namespace testing_support
