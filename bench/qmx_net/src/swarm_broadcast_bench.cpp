// One packet broadcast into a swarm with 50 LAN peers on loopback (lan_peers.h), against a plain
// sendto loop of the same wrapped datagram to the same 50 sockets, and against one sendmmsg of
// those 50 datagrams, which nobody reads (the kernel drops what does not fit their buffers; the
// sends are measured). The core's socket is watched by its pump, which costs each send the
// kernel's wake-up of the watch; the Watched peers send on a socket a bare pump watches too.
#include "tests/qmx_net/loopback/lan_peers.h"
#include "tests/qmx_net/loopback/sending_socket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace
{
using lan_bench::PEERS;
using lan_bench::Swarm;
constexpr uint32_t PAYLOAD = 200;

void Broadcast_Quorvel(benchmark::State& state)
{
    lan_bench::Sinks sinks;
    lan_bench::LanCore lan(sinks);
    if(!lan.AwaitPeers())
        return state.SkipWithError("LAN discovery did not list the 50 peers");
    jxq::PacketBuf<PAYLOAD + 64, 32> packet;
    std::vector<uint8_t> payload(PAYLOAD, 'p');
    payload[0] = 'x';
    packet.Append(payload.data(), PAYLOAD);
    for(auto _ : state)
        benchmark::DoNotOptimize(lan.core._GetSwarmBroadcast()->Broadcast(packet, lan.swarm, nullptr, 0));
    state.SetItemsProcessed(int64_t(state.iterations()) * PEERS);
}

// The same 'b' datagram from a socket on the any-address, as the core's is, by a sendto per peer
// or, BATCHED, by one sendmmsg to all 50; with WATCHED, one that a bare pump watches, as the
// core's is too.
template <bool WATCHED, bool BATCHED> void SendLoop(benchmark::State& state)
{
    lan_bench::Sinks sinks;
    send_bench::SendingSocket socket;
    if(!socket.Open(WATCHED))
        return state.SkipWithError("the socket or its pump did not start");
    std::vector<sockaddr_in> to;
    for(uint32_t i = 0; i < PEERS; i++)
        to.push_back(sinks.SocketAddress(i));
    std::vector<uint8_t> datagram(jxq::SwarmBroadcast::HEADER_SIZE + PAYLOAD, 'p');
    datagram[0] = jxq::SwarmBroadcast::KIND;
    std::memcpy(datagram.data() + 1, Swarm().Bytes, jxq::DhtAddress::LEN);
    iovec bytes{datagram.data(), datagram.size()};
    std::vector<mmsghdr> batch(PEERS);
    for(uint32_t i = 0; i < PEERS; i++)
        batch[i].msg_hdr = {&to[i], sizeof(to[i]), &bytes, 1, nullptr, 0, 0};
    for(auto _ : state)
        if constexpr(BATCHED)
            benchmark::DoNotOptimize(sendmmsg(socket.Handle(), batch.data(), PEERS, 0));
        else
            for(const sockaddr_in& peer : to)
                benchmark::DoNotOptimize(sendto(socket.Handle(), datagram.data(), datagram.size(), 0,
                                                reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)));
    state.SetItemsProcessed(int64_t(state.iterations()) * PEERS);
}

void Broadcast_Sendto(benchmark::State& s) { SendLoop<false, false>(s); }
void Broadcast_SendtoWatched(benchmark::State& s) { SendLoop<true, false>(s); }
void Broadcast_Sendmmsg(benchmark::State& s) { SendLoop<false, true>(s); }
void Broadcast_SendmmsgWatched(benchmark::State& s) { SendLoop<true, true>(s); }
} // namespace

BENCHMARK(Broadcast_Quorvel)->UseRealTime();
BENCHMARK(Broadcast_Sendto)->UseRealTime();
BENCHMARK(Broadcast_SendtoWatched)->UseRealTime();
BENCHMARK(Broadcast_Sendmmsg)->UseRealTime();
BENCHMARK(Broadcast_SendmmsgWatched)->UseRealTime();
