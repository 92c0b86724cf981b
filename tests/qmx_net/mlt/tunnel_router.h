#pragma once
// mlt_test::TunnelRouter: stands for the tunnel manager in tests. Bound to packet kind 61 and to
// the tick of one core, it checks every tunnel datagram against the CRCs of the tunnels it holds
// and hands it to the one that matches, and ticks them all.
//
// Threads: the core's receiving and ticking threads; Add and Remove from the test's thread.
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/netsvc_core.h"

#include <memory>
#include <mutex>
#include <vector>

namespace mlt_test
{
class TunnelRouter
{
public:
    explicit TunnelRouter(jxq::NetworkServiceCore& core) : _core(core)
    {
        core.SetPacketOnRecvCallBack(jxq::MLT_Packet::KIND, this, &TunnelRouter::OnPacket);
        core.SetOnTickCallback(this, &TunnelRouter::OnTick);
    }
    ~TunnelRouter()
    {
        _core.SetPacketOnRecvCallBack(jxq::MLT_Packet::KIND, nullptr, &TunnelRouter::OnPacket);
        _core.UnsetOnTickCallback(this);
    }
    TunnelRouter(const TunnelRouter&) = delete;
    TunnelRouter& operator=(const TunnelRouter&) = delete;

    void Add(const std::shared_ptr<jxq::MLT_Tunnel>& tunnel)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _tunnels.push_back(tunnel);
    }
    void Remove(const std::shared_ptr<jxq::MLT_Tunnel>& tunnel)
    {
        std::lock_guard<std::mutex> hold(_lock);
        std::erase(_tunnels, tunnel);
    }
    // Datagrams of kind 61 that no tunnel took.
    uint64_t Unmatched() const { return _unmatched; }

    void OnPacket(const void* data, uint32_t len, const jxq::PacketRecvContext& context)
    {
        jxq::MLT_IncomingPacketParser packet(data, uint16_t(std::min<uint32_t>(len, 0xFFFF)));
        const jxq::NetworkAddress* relay = context.outer ? &context.outer->sender : nullptr;
        for(const auto& tunnel : _Snapshot())
        {
            jxq::MLT_TunnelCreateInfo info;
            tunnel->GetCreateInfo(info);
            if(packet.VerifyCrcWithTunnelUID(info.tunnel_uid))
            {
                tunnel->OnRecv(packet, context.sender, relay);
                return;
            }
        }
        _unmatched++;
    }
    void OnTick(uint32_t tick, int64_t network_time)
    {
        for(const auto& tunnel : _Snapshot())
            tunnel->OnTick(tick, network_time);
    }

private:
    jxq::NetworkServiceCore& _core;
    std::mutex _lock;
    std::vector<std::shared_ptr<jxq::MLT_Tunnel>> _tunnels;
    std::atomic<uint64_t> _unmatched{0};

    std::vector<std::shared_ptr<jxq::MLT_Tunnel>> _Snapshot()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _tunnels;
    }
};
} // namespace mlt_test
