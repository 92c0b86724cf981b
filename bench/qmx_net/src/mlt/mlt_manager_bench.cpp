// The manager's routing of kind 61 among 1000 tunnels against one: parse, table lookup, the uid's
// CRC, then the tunnel's deciphering and session check, for packets spread over all its tunnels;
// and among 1000 tunnels with every packet for one of them.
// Then the heap of 100 000 queued messages of 1000 bytes (the tunnel is not connected, so all stay
// queued) against a bare record per message in a multimap: the body is lent, not copied.
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/packet.h"
#include "tests/qmx_net/mlt/loopback_tunnel_pair.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <malloc.h>
#include <map>
#include <vector>

namespace
{
using jxq::MLT_Packet;

constexpr uint64_t PEER_SESSION = 1000;
constexpr uint32_t QUEUED = 100000;
constexpr uint32_t BODY = 1000;

sec::DataBlock<32, false> UidOf(uint32_t n)
{
    sec::DataBlock<32, false> uid = mlt_test::TestUid();
    std::memcpy(uid.Bytes, &n, sizeof(n));
    return uid;
}

// A key of each tunnel's own, as tunnels to distinct nodes have.
sec::DataBlock<32, true> KeyOf(uint32_t n)
{
    sec::DataBlock<32, true> key = mlt_test::TestKey();
    std::memcpy(key.Bytes, &n, sizeof(n));
    return key;
}

jxq::MLT_TunnelCreateInfo InfoOf(uint32_t n, jxq::MLT_TunnelEventHandler& events)
{
    jxq::MLT_TunnelCreateInfo info;
    info.app_id = mlt_test::APP;
    info.device = mlt_test::Device(0xBB);
    info.tunnel_uid = UidOf(n);
    info.cipher_key = KeyOf(n);
    info.event_handler = &events;
    return info;
}

// Packets for the first `targets` of `tunnels` tunnels, in turn. Every case receives from the same
// number of stored datagrams, each copied into one receive buffer first as the core's receiving
// thread hands them over, so only the routing differs between the cases.
void Route_Quorvel(benchmark::State& state)
{
    constexpr uint32_t STORED = 1000;
    const uint32_t tunnels = uint32_t(state.range(0)), targets = uint32_t(state.range(1));
    mlt_test::Confirmations events; // outlives the core
    jxq::NetworkServiceCore core;
    if(!core.Start("r", 0, {}, jxq::NETSVC_MLT))
        return state.SkipWithError("the core did not start");
    jxq::MultiLinkTunnels& manager = *core.GetMultiLinkTunnels();
    std::vector<jxq::PacketBuf<2016, 32>> packets(targets);
    jxq::NodeAccessPoints none{};
    for(uint32_t n = 0; n < tunnels; n++)
    {
        jxq::MLT_TUNNEL_HANDLE h = manager.OpenTunnel(InfoOf(n, events), none, "c");
        if(n >= targets)
            continue;
        jxq::MLT_OutgoingPacketSynthesizer s;
        s.SetHeader(uint32_t(h.handle), MLT_Packet::UNKNOWN_ID, PEER_SESSION,
                    manager._FindTunnelFromHandle(h)->GetOwnSessionId(), 7, MLT_Packet::UNKNOWN_ID);
        if(!s.SynthesizePacket(packets[n], KeyOf(n), UidOf(n)))
            return state.SkipWithError("no packet");
    }
    std::vector<uint8_t> stored;
    std::vector<uint32_t> starts{0};
    for(uint32_t i = 0; i < STORED; i++)
    {
        const jxq::PacketBuf<2016, 32>& packet = packets[i % targets];
        stored.insert(stored.end(), packet.Data(), packet.Data() + packet.GetLength());
        starts.push_back(uint32_t(stored.size()));
    }
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("127.0.0.1", 9);
    uint8_t datagram[2048];
    auto receive = [&](uint32_t i)
    {
        uint32_t length = starts[i + 1] - starts[i];
        std::memcpy(datagram, stored.data() + starts[i], length);
        manager._OnRecv(datagram, length, context);
    };
    for(uint32_t i = 0; i < targets; i++) // each tunnel makes its link to the sender now
        receive(i);
    uint32_t i = 0;
    for(auto _ : state)
    {
        receive(i);
        if(++i == STORED)
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    core.Stop();
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void Queue100k_Quorvel(benchmark::State& state)
{
    mlt_test::Confirmations events; // outlives the core
    jxq::NetworkServiceCore core;
    if(!core.Start("q", 0, {}, jxq::NETSVC_MLT))
        return state.SkipWithError("the core did not start");
    jxq::MultiLinkTunnels& manager = *core.GetMultiLinkTunnels();
    std::vector<uint8_t> body(BODY, 'q');
    jxq::NodeAccessPoints none{};
    double per_message = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        jxq::MLT_TUNNEL_HANDLE h = manager.OpenTunnel(InfoOf(0, events), none, "c");
        size_t before = HeapInUse();
        state.ResumeTiming();
        for(uint32_t i = 0; i < QUEUED; i++)
            manager.SendTunnelMessage(h, body.data(), BODY, nullptr, 1);
        state.PauseTiming();
        per_message = double(HeapInUse() - before) / QUEUED;
        manager.CloseTunnel(h);
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_message"] = per_message;
    state.SetItemsProcessed(int64_t(state.iterations()) * QUEUED);
    core.Stop();
}

struct BareRecord
{
    const uint8_t* data;
    uint32_t length;
    void* context;
    uint32_t id;
};

void Queue100k_BareRecordMultimap(benchmark::State& state)
{
    std::vector<uint8_t> body(BODY, 'q');
    double per_message = 0;
    for(auto _ : state)
    {
        std::multimap<uint32_t, BareRecord> queue;
        size_t before = HeapInUse();
        for(uint32_t i = 0; i < QUEUED; i++)
            queue.emplace(1, BareRecord{body.data(), BODY, nullptr, 256 + i});
        state.PauseTiming();
        per_message = double(HeapInUse() - before) / QUEUED;
        queue.clear();
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_message"] = per_message;
    state.SetItemsProcessed(int64_t(state.iterations()) * QUEUED);
}
} // namespace

// {tunnels, tunnels the packets go to}: {1000, 1} against {1, 1} is the tables' cost; 100, 300 and
// 1000 targets show the tunnels' own state falling out of cache.
BENCHMARK(Route_Quorvel)
    ->Args({1, 1})
    ->Args({1000, 1})
    ->Args({1000, 1000})
    ->Args({1000, 100})
    ->Args({1000, 300});
BENCHMARK(Queue100k_Quorvel)->Unit(benchmark::kMillisecond);
BENCHMARK(Queue100k_BareRecordMultimap)->Unit(benchmark::kMillisecond);
