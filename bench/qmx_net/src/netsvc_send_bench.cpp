// The core's send path against a plain sendto of the same datagram to the same loopback socket,
// which nobody reads (the kernel drops what does not fit its buffer; the send itself is measured),
// and masking against a plain XOR pass over the same bytes with the same key (a copy of them is
// kept as a bound, which the table pairs with nothing). The core's sockets are watched by its pump,
// and the kernel's wake-up of the watch costs every send on such a socket some 300 ns: the second
// peer sends on a socket a bare pump watches.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "tests/qmx_net/loopback/sending_socket.h"
#include "tests/support/loopback.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t MASK_KEY = 0xA1B2C3D4;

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
        jxq::MaskBytes(data.data(), size, MASK_KEY);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The peer: one plain loop of 32-bit XORs with the same key over the same bytes, as vectorised as
// the compiler makes it, then the bytes left over.
void Mask_XorPass(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    std::vector<uint8_t> data(size, 0x5A);
    for(auto _ : state)
    {
        uint8_t* bytes = data.data();
        uint32_t i = 0;
        for(; i + 4 <= size; i += 4)
        {
            uint32_t word;
            std::memcpy(&word, bytes + i, 4);
            word ^= MASK_KEY;
            std::memcpy(bytes + i, &word, 4);
        }
        for(; i < size; i++)
            bytes[i] ^= uint8_t(MASK_KEY >> (8 * (i & 3)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Not a peer but a bound: copying the same bytes to another buffer.
void MaskBound_Memcpy(benchmark::State& state)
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
BENCHMARK(Mask_XorPass)->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK(MaskBound_Memcpy)->Arg(64)->Arg(512)->Arg(1400);
