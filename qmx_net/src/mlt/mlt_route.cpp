// Routing a received tunnel packet to its tunnel, accepting new tunnels on the way.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <algorithm>

namespace jxq
{
// Delivers a datagram only if it parses, leads to a tunnel and passes the CRC check with that
// tunnel's uid; otherwise it is dropped without an answer.
void MultiLinkTunnels::_OnRecv(const void* datagram, uint32_t len, const PacketRecvContext& context)
{
    // Clamped because a plain cast would wrap: 65556 bytes would look like 20. The check below
    // then drops the oversized datagram.
    MLT_IncomingPacketParser packet(datagram, uint16_t(std::min<uint32_t>(len, 0xFFFF)));
    if(!packet.IsValid() || len > 0xFFFF)
        return;
    uint32_t handle = packet.GetDestinationTunnelId();
    // Connection data takes precedence over the tunnel id in the header.
    if(packet.HasConnectionData())
        handle = _RouteWithConnectionData(packet);
    else if(handle == MLT_Packet::UNKNOWN_ID)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                rt::String_Ref("[MLT] Incoming packet without connection data and has tunnelId of -1"));
    // Handles are signed, so an id above INT32_MAX would turn negative in the cast below.
    if(handle == MLT_Packet::UNKNOWN_ID || handle > uint32_t(INT32_MAX))
        return;
    TunnelPtr tunnel = _FindTunnelFromHandle({int32_t(handle)});
    if(!tunnel)
        return;
    // For a packet routed by its bare tunnel id, this is the first check that it belongs to that
    // tunnel.
    if(!packet.VerifyCrcWithTunnelUID(tunnel->GetTunnelUid()))
        return;
    // The outer sender, present when the datagram came wrapped in another, is passed as the relay;
    // null means a direct path.
    tunnel->OnRecv(packet, context.sender, context.outer ? &context.outer->sender : nullptr);
}

// Yields the handle of the tunnel that the connection data names, creating the tunnel if there is
// none; UNKNOWN_ID makes _OnRecv drop the packet.
uint32_t MultiLinkTunnels::_RouteWithConnectionData(const MLT_IncomingPacketParser& packet)
{
    TunnelUid uid;
    DhtAddress device;
    if(!_IdentifyIncomingConnection(packet, uid, device))
    {
        if(packet.GetDestinationTunnelId() == MLT_Packet::UNKNOWN_ID)
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                    rt::String_Ref(
                        "[MLT] Incoming packet connection data cannot be identified and has tunnelId of -1"));
        // The header's id may still name an existing tunnel, and _OnRecv checks the CRC against
        // that one's uid.
        return packet.GetDestinationTunnelId();
    }
    // The uid is what authenticates the packet: one that fails it must not make a tunnel.
    if(!packet.VerifyCrcWithTunnelUID(uid))
        return MLT_Packet::UNKNOWN_ID;
    // Looked up before creating, so further packets with the same connection data reach the tunnel
    // the first one made.
    MLT_TUNNEL_HANDLE existing = GetTunnelHandle(uid, device);
    if(existing.IsValid())
        return uint32_t(existing.handle);
    MLT_TunnelCreateInfo info;
    info.app_id = packet.GetAppId();
    info.device = device;
    info.tunnel_uid = uid;
    // The callback receives the app id, device and uid already filled in; if it refuses, no tunnel
    // is created.
    if(!_ResolveIncomingConnection(packet, info))
        return MLT_Packet::UNKNOWN_ID;
    rt::String_Ref connection_data(reinterpret_cast<const char*>(packet.GetConnectionData()),
                                   packet.GetConnectionDataLen());
    TunnelPtr tunnel = _CreateTunnel(info, connection_data);
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
            rt::String_Ref("[MLT] New Tunnel ") + tunnel->GetHandle() + " from incoming connection data");
    return tunnel->GetHandle();
}

bool MultiLinkTunnels::_IdentifyIncomingConnection(const MLT_IncomingPacketParser& packet, TunnelUid& uid,
                                                   DhtAddress& device)
{
    // Loaded once, so the null test and the call use the same pointer.
    MLT_AppCallback* callback = _app_callbacks[packet.GetAppId()].load(std::memory_order_acquire);
    return callback && callback->IdentifyIncomingConnection(const_cast<uint8_t*>(packet.GetConnectionData()),
                                                            packet.GetConnectionDataLen(), &uid, &device);
}

// Fetches the callback afresh, so an app whose callback has gone since the identify step gets no
// tunnel.
bool MultiLinkTunnels::_ResolveIncomingConnection(const MLT_IncomingPacketParser& packet,
                                                  MLT_TunnelCreateInfo& info)
{
    MLT_AppCallback* callback = _app_callbacks[packet.GetAppId()].load(std::memory_order_acquire);
    return callback && callback->ResolveIncomingConnection(const_cast<uint8_t*>(packet.GetConnectionData()),
                                                           packet.GetConnectionDataLen(), &info);
}
} // namespace jxq
