#pragma once
// 50 LAN peers on loopback for the benchmarks: sockets that nobody reads, and a core with LAN
// discovery and swarm broadcast whose table lists them. They enter the table by their ping
// replies, handed to LAN discovery's receive handler as the core's dispatcher would.
//
// LAN discovery keeps at most 4 peers of one address and takes an unasked reply only from its own
// subnets, so each sink has an address of its own, 127.0.0.2 to 127.0.0.51, and the core sees
// the loopback net as a subnet of its own beside the machine's interfaces (LoopbackLan), as a
// host on a LAN sees its neighbours.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace lan_bench
{
constexpr uint32_t PEERS = 50;

// The i-th sink's address: 127.0.0.2 onwards.
inline sockaddr_in SinkAddress(uint32_t i, uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + i);
    return a;
}

struct Sinks
{
    std::vector<std::unique_ptr<inet::Socket>> sockets;
    Sinks()
    {
        for(uint32_t i = 0; i < PEERS; i++)
            sockets.emplace_back(std::make_unique<inet::Socket>())->Create(SinkAddress(i, 0), SOCK_DGRAM);
    }
    sockaddr_in SocketAddress(uint32_t i) const { return SinkAddress(i, sockets[i]->GetBindPort()); }
    jxq::NetworkAddress At(uint32_t i) const
    {
        sockaddr_in s = SocketAddress(i);
        jxq::NetworkAddress a;
        a.SetIPv4(jxq::IPv4{s.sin_addr.s_addr, s.sin_port});
        return a;
    }
};

// The machine's interfaces and the loopback net, 127.0.0.1/8, without a broadcast address.
class LoopbackLan : public jxq::InterfaceSource
{
public:
    uint32_t ListIPv4(jxq::InterfaceAddress* out, uint32_t max) override
    {
        uint32_t n = max ? _system.ListIPv4(out, max - 1) : 0;
        if(max)
            out[n++] = {htonl(INADDR_LOOPBACK), 0, htonl(0xFF000000), "lo"};
        return n;
    }
    uint32_t ListIPv6(jxq::IPv6InterfaceAddress* out, uint32_t max) override
    {
        return _system.ListIPv6(out, max);
    }
    int GetChangeState() override { return _system.GetChangeState(); }

private:
    jxq::SystemInterfaces _system;
};

// The system's seam with LoopbackLan's interfaces.
struct LoopbackLanSeam
{
    jxq::SystemSeam system;
    LoopbackLan interfaces;
    jxq::NetworkSeam Get()
    {
        jxq::NetworkSeam seam = system.Get();
        seam.interfaces = &interfaces;
        return seam;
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
    LoopbackLanSeam seam;
    jxq::NetworkServiceCore core{seam.Get()};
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
