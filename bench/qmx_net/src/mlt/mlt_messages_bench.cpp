// Messages between two cores over loopback against the transport's raw reliable rate on the same
// path: one-slice messages against bare packets of the same size (a message also costs the
// receiver's MessageAcknowledge and the assembly), and 5 MiB messages against the same bytes as
// bare packets. Then the assembly of a 5 MiB message alone, against a buffer left unfilled, a
// memcpy per slice and a bitmap of the slices received.
#include "qmx_net/src/mlt/mlt_incoming_message.h"
#include "qmx_net/src/mlt/mlt_outgoing_message.h"
#include "tests/qmx_net/mlt/loopback_tunnel_pair.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using jxq::MLT_OutgoingMessage;
using mlt_test::TunnelPair;

// The tunnel-data header and a MessageData's id, length and slice index.
constexpr uint32_t MESSAGE_DATA_FIELDS = sizeof(jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER) + 12;
constexpr uint32_t SMALL = 1000;
constexpr uint32_t SMALL_ROUND = 2000;
constexpr uint32_t LARGE = 5u << 20;
constexpr uint32_t LARGE_SLICES = LARGE / MLT_OutgoingMessage::SLICE_SIZE;

// Rounds of `per_round` items of `bytes` each: `queue` hands a round to A's tunnel, then the round
// waits until each item is confirmed. A first round goes untimed while the window grows.
template <typename Queue>
void Rounds(benchmark::State& state, TunnelPair& pair, uint32_t per_round, uint32_t bytes, Queue queue)
{
    uint64_t queued = 0;
    auto round = [&]
    {
        if(!queue())
            return false;
        queued += per_round;
        return pair.confirmations.Wait(queued);
    };
    if(!round())
        return state.SkipWithError("a round was not confirmed in time");
    for(auto _ : state)
        if(!round())
            return state.SkipWithError("a round was not confirmed in time");
    state.SetItemsProcessed(int64_t(state.iterations()) * per_round);
    state.SetBytesProcessed(int64_t(state.iterations()) * per_round * bytes);
    state.SetLabel(pair.Where());
}

void Messages(benchmark::State& state, uint32_t length, uint32_t per_round)
{
    TunnelPair pair;
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    std::vector<uint8_t> body(length, 'm');
    Rounds(state, pair, per_round, length,
           [&]
           {
               for(uint32_t i = 0; i < per_round; i++)
                   if(!pair.A().SendTunnelMessage(pair.handle, body.data(), length, nullptr, 1))
                       return false;
               return true;
           });
}

// Bare reliable packets carrying `payload` bytes each, as many wire bytes as a MessageData slice
// of that payload.
void RawPackets(benchmark::State& state, uint32_t payload, uint32_t per_round)
{
    TunnelPair pair;
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    pair.UseRawPackets(uint16_t(MESSAGE_DATA_FIELDS + payload));
    Rounds(state, pair, per_round, payload,
           [&]
           {
               pair.SendRawPackets(per_round);
               return true;
           });
}

void OneSliceMessages_Quorvel(benchmark::State& s) { Messages(s, SMALL, SMALL_ROUND); }
void OneSliceMessages_RawReliable(benchmark::State& s) { RawPackets(s, SMALL, SMALL_ROUND); }
void FiveMiBMessages_Quorvel(benchmark::State& s) { Messages(s, LARGE, 1); }
void FiveMiBMessages_RawReliable(benchmark::State& s)
{
    RawPackets(s, MLT_OutgoingMessage::SLICE_SIZE, LARGE_SLICES);
}

std::vector<uint8_t> Source()
{
    std::vector<uint8_t> source(LARGE);
    for(uint32_t i = 0; i < LARGE; i++)
        source[i] = uint8_t(i * 7);
    return source;
}

// Slices in the order they mostly arrive: ascending.
void Assemble5MiB_Quorvel(benchmark::State& state)
{
    std::vector<uint8_t> source = Source();
    for(auto _ : state)
    {
        jxq::MLT_IncomingMessage message(256, LARGE);
        for(uint32_t i = 0; i < LARGE_SLICES; i++)
            message.OnRecvMessageSlice(i, source.data() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                                       MLT_OutgoingMessage::SliceLength(LARGE, i));
        benchmark::DoNotOptimize(message.IsComplete());
        benchmark::DoNotOptimize(message.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * LARGE);
}

void Assemble5MiB_BufferMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> source = Source();
    for(auto _ : state)
    {
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(LARGE);
        std::vector<bool> received(LARGE_SLICES);
        uint32_t count = 0;
        for(uint32_t i = 0; i < LARGE_SLICES; i++)
            if(!received[i])
            {
                std::memcpy(buffer.get() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                            source.data() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                            MLT_OutgoingMessage::SLICE_SIZE);
                received[i] = true;
                count++;
            }
        benchmark::DoNotOptimize(count == LARGE_SLICES);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * LARGE);
}
} // namespace

BENCHMARK(OneSliceMessages_Quorvel)->UseRealTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(OneSliceMessages_RawReliable)->UseRealTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(FiveMiBMessages_Quorvel)->UseRealTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(FiveMiBMessages_RawReliable)->UseRealTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(Assemble5MiB_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(Assemble5MiB_BufferMemcpy)->Unit(benchmark::kMicrosecond);
