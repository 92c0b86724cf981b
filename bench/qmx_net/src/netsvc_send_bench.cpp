// The core's send path against a plain sendto of the same datagram to the same loopback socket,
// which nobody reads (the kernel drops what does not fit its buffer; the send itself is measured),
// and masking against copying the same bytes. The core's sockets are watched by its pump, and the
// kernel's wake-up of the watch costs every send on such a socket some 300 ns: the second peer
// sends on a socket a bare pump watches.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "tests/qmx_net/loopback/sending_socket.h"
#include "tests/support/loopback.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
struct Sink
{
    inet::Socket socket;
    Sink() { socket.Create(testing_support::Loopback4(0), SOCK_DGRAM); }
    uint16_t Port() const { return socket.GetBindPort(); }
};

template <uint32_t FLAGS> void Send(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    Sink sink;
    jxq::NetworkServiceCore core;
    core.Start("bench", 0, {}, jxq::NETSVC_HOB);
    jxq::NetworkAddress to;
    to.SetIPv4(jxq::IPv4{htonl(INADDR_LOOPBACK), htons(sink.Port())});
    std::vector<uint8_t> buffer(6 + size, 'd');
    for(auto _ : state)
        benchmark::DoNotOptimize(core._Send(buffer.data() + 6, size, to, FLAGS));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Send_Quorvel(benchmark::State& s) { Send<0>(s); }
void SendMasked_Quorvel(benchmark::State& s) { Send<jxq::PSF_MASKED>(s); }

// A plain sendto on a socket bound to the any-address, as the core's are; with WATCHED, one that a
// bare pump watches, as the core's are too.
template <bool WATCHED> void Sendto(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    Sink sink;
    send_bench::SendingSocket socket;
    if(!socket.Open(WATCHED))
        return state.SkipWithError("the socket or its pump did not start");
    sockaddr_in to = testing_support::Loopback4(sink.Port());
    std::vector<uint8_t> buffer(size, 'd');
    for(auto _ : state)
        benchmark::DoNotOptimize(sendto(socket.Handle(), buffer.data(), size, 0,
                                        reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Send_Sendto(benchmark::State& s) { Sendto<false>(s); }
void Send_SendtoWatched(benchmark::State& s) { Sendto<true>(s); }

void Mask_Quorvel(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    std::vector<uint8_t> data(size, 0x5A);
    for(auto _ : state)
    {
        jxq::MaskBytes(data.data(), size, 0xA1B2C3D4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The peer copies the same bytes to another buffer.
void Mask_Memcpy(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for(auto _ : state)
    {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
} // namespace

BENCHMARK(Send_Quorvel)->Arg(64)->Arg(1400);
BENCHMARK(SendMasked_Quorvel)->Arg(64)->Arg(1400);
BENCHMARK(Send_Sendto)->Arg(64)->Arg(1400);
BENCHMARK(Send_SendtoWatched)->Arg(64)->Arg(1400);
BENCHMARK(Mask_Quorvel)->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK(Mask_Memcpy)->Arg(64)->Arg(512)->Arg(1400);
