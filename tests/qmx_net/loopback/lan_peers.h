#pragma once
// 50 LAN peers on loopback for the benchmarks: sockets that nobody reads, and a core with LAN
// discovery and swarm broadcast whose table lists them. They enter the table by their ping
// replies, handed to LAN discovery's receive handler as the core's dispatcher would.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/support/loopback.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace lan_bench
{
constexpr uint32_t PEERS = 50;

struct Sinks
{
    std::vector<std::unique_ptr<inet::Socket>> sockets;
    Sinks()
    {
        for(uint32_t i = 0; i < PEERS; i++)
            sockets.emplace_back(std::make_unique<inet::Socket>())
                ->Create(testing_support::Loopback4(0), SOCK_DGRAM);
    }
    jxq::NetworkAddress At(uint32_t i) const
    {
        jxq::NetworkAddress a;
        a.SetIPv4(jxq::IPv4{htonl(INADDR_LOOPBACK), htons(sockets[i]->GetBindPort())});
        return a;
    }
};

inline jxq::DhtAddress Swarm()
{
    jxq::DhtAddress a;
    std::memset(a.Bytes, 0x5B, sizeof(a.Bytes));
    return a;
}

// A core with LAN discovery and swarm broadcast whose LAN peers are the sinks.
struct LanCore
{
    jxq::NetworkServiceCore core;
    uint32_t swarm = 0;

    explicit LanCore(const Sinks& sinks)
    {
        core.Start("bench", 0, {}, jxq::NETSVC_LSM | jxq::NETSVC_SMB);
        swarm = core._GetSwarmBroadcast()->Join(Swarm(), 8, "bench");
        Fill(sinks);
    }
    // Ping replies from the sinks; the tick publishes the list they change.
    void Fill(const Sinks& sinks)
    {
        jxq::LocalSwarm& lan = *core._GetLocalSwarm();
        for(uint32_t i = 0; i < PEERS; i++)
        {
            jxq::lsm::PacketPing reply = {};
            reply.Header = {jxq::lsm::KIND, jxq::lsm::VERSION, jxq::lsm::PING_REPLY, 0,
                            jxq::LocalSwarm::_AppName.load()};
            reply.Time = core.GetSeam().clock->WallMs();
            reply.NodeId.Bytes[0] = uint8_t(i);
            jxq::PacketRecvContext context;
            context.sender = sinks.At(i);
            lan._OnRecv(&reply, sizeof(reply), context);
        }
    }
    // The tick publishes the list; false when it does not hold them all within 5 s.
    bool AwaitPeers() const
    {
        const jxq::LocalSwarm& lan = *core._GetLocalSwarm();
        for(int wait = 0; wait < 500 && (!lan.GetPeerList() || lan.GetPeerList()->Count < PEERS); wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return lan.GetPeerList() && lan.GetPeerList()->Count == PEERS;
    }
};

} // namespace lan_bench
