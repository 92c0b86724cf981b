/*
 * Drives one path of a tunnel. Outgoing packets pass through SendPacket, which attaches the
 * receipts for the peer's probes and may turn a packet into a timed probe. OnRecv feeds the peer's
 * receipts to _UpdateQoS; an acknowledged timed probe yields the latency, and that lets the link
 * connect. OnTick requests heartbeats, reports pending receipts and tells the tunnel about
 * silence. Receipt bitmaps span 64 serials, with bit 0 for the newest.
 */
#include "qmx_net/src/mlt/mlt_link.h"

#include "qmx_net/src/held_sends.h"

#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint64_t ACKED_PROBE_QUIET_MS = 5000;
constexpr uint64_t HEARTBEAT_RETRY_MS = 1000;
constexpr uint64_t LOST_LINK_RETRY_MS = 5000;
// Above this a reported highest serial is no serial of ours.
constexpr uint32_t HIGHEST_SERIAL_LIMIT = 0xFFFFFFBFu;

// x << n, empty for n of 64 or more.
uint64_t ShiftLeft(uint64_t x, uint64_t n) { return n >= 64 ? 0 : x << n; }
} // namespace

MLT_Link::MLT_Link(const NetworkAddress& destination, const NetworkAddress* relay, MLT_Tunnel* tunnel,
                   uint32_t link_id)
    : _tunnel(tunnel), _link_id(link_id), _destination(destination),
      _relay(relay ? *relay : NetworkAddress()), _direct(relay == nullptr)
{
}

bool MLT_Link::SendPacket(const uint8_t* tunnel_data, uint16_t len, bool probe, bool force_connection_data)
{
    MLT_Tunnel& t = *_tunnel;
    MLT_OutgoingPacketSynthesizer s;
    // The short header leaves out the connection data, so it needs a known peer tunnel id, a
    // connected tunnel and a link that has connected at least once.
    bool lean = t._peer_tunnel_id != MLT_Packet::UNKNOWN_ID && t._state == MLT_Tunnel::STATE_CONNECTED &&
                !force_connection_data && _was_connected;
    if(lean)
        s.SetHeader(t._peer_tunnel_id, _peer_link_id, t._own_session_id, t._peer_session_id, t._handle,
                    _link_id);
    else
        s.SetHeaderWithConnectionData(t._peer_tunnel_id, _peer_link_id, t._connection_data.Begin(),
                                      uint16_t(t._connection_data.GetLength()), t._create_info.app_id,
                                      t._own_session_id, t._peer_session_id, t._handle, _link_id);
    // A due heartbeat rides on whatever is being sent and makes it a probe, since a round trip is
    // timed by an acknowledged serial.
    bool heartbeat = _NeedsToRequestHeartbeat();
    if(heartbeat)
        s.SetRequestHeartbeatReplyFlag(), probe = true;
    s.SetQosData(probe ? _next_probe_serial : MLT_Packet::UNKNOWN_ID, _highest_peer_serial,
                 _peer_receipt_bitmap);
    if(tunnel_data && len)
        s.SetTunnelData(tunnel_data, len);
    PacketBuf<2016, 32> packet;
    HeldSeal seal;
    if(!s.SynthesizeUnsealed(packet, t._create_info.cipher_key, t._create_info.tunnel_uid, seal))
        return false;

    bool sent = _Transmit(packet, seal);
    uint64_t now = t._Now();
    _last_send_time = now;
    _packets_sent++;
    _unreported_receipts = 0;
    if(_first_send_time == 0)
        _first_send_time = now;
    // A refused send leaves the request time alone, so the heartbeat stays due and the next packet
    // or tick tries again.
    if(heartbeat && sent)
    {
        _last_heartbeat_request_time = now;
        _last_heartbeat_serial = _next_probe_serial;
        _timed_probes[_next_probe_serial] = now;
    }
    // Done last, as the steps above use this packet's serial. The shift keeps bit 0 on the serial
    // just used, not yet acknowledged.
    if(probe)
        _next_probe_serial++, _own_receipt_bitmap <<= 1;
    return sent;
}

bool MLT_Link::_Transmit(Packet& packet, const HeldSeal& seal)
{
    NetworkServiceCore& core = *_tunnel->_core;
    // Sent directly, the packet is sealed on its way: with its batch when it is held, else at once.
    if(_direct)
    {
        HeldSends::SealNext(&seal);
        bool sent = core._Send(packet.Data(), packet.GetLength(), _destination, 0);
        HeldSends::SealNext(nullptr);
        return sent;
    }
    if(!seal.Apply(packet.Data()))
        return false;
    uint32_t limit =
        _destination.IsIPv6() ? MLT_Packet::RELAYED_PACKET_MAX_V6 : MLT_Packet::RELAYED_PACKET_MAX_V4;
    return packet.GetLength() <= limit && core.Send(packet, _destination, _relay, 0);
}

bool MLT_Link::_NeedsToRequestHeartbeat() const
{
    uint64_t now = _tunnel->_Now();
    if(now < _last_acknowledged_probe_time + ACKED_PROBE_QUIET_MS)
        return false;
    uint64_t wait = !_connected && _was_connected ? LOST_LINK_RETRY_MS : HEARTBEAT_RETRY_MS;
    return now > _last_heartbeat_request_time + wait;
}

void MLT_Link::_UpdateQoS(const MLT_Packet::PKT_LINK_QOS_DATA* qos)
{
    if(qos == nullptr)
        return;
    if(qos->probeSerial != MLT_Packet::UNKNOWN_ID)
        _NoteReceivedSerial(qos->probeSerial);

    uint32_t h = qos->highestReceivedSerial;
    uint64_t bitmap = qos->receiptBitmap;
    // Aligns the report with our own window: with _next_probe_serial 10 and h 7 the shift is 2, so
    // the report's bit 0 lands on bit 2, which stands for serial 7. The checks keep the
    // subtraction from wrapping and the shift below 64.
    if(h <= HIGHEST_SERIAL_LIMIT && h < _next_probe_serial && _next_probe_serial - 1 - h < 64)
        _own_receipt_bitmap |= bitmap << (_next_probe_serial - 1 - h);
    _NoteAcknowledgedProbes(h, bitmap, _tunnel->_Now());
}

void MLT_Link::_NoteReceivedSerial(uint32_t s)
{
    if(s > _highest_peer_serial)
    {
        uint32_t d = s - _highest_peer_serial;
        // Receipts about to leave the 64-serial window are reported first.
        bool would_drop = d >= 64 ? _unreported_receipts != 0 : (_unreported_receipts >> (64 - d)) != 0;
        // Must come before the shift, because this packet reports the old window. For d = 3 it is
        // due when one of bits 61 to 63 is still unreported.
        if(would_drop)
            SendPacket(nullptr, 0, false, false);
        _highest_peer_serial = s;
        _peer_receipt_bitmap = ShiftLeft(_peer_receipt_bitmap, d) | 1;
        _unreported_receipts = ShiftLeft(_unreported_receipts, d) | 1;
    }
    else if(uint32_t back = _highest_peer_serial - s; back <= 63 && !(_peer_receipt_bitmap >> back & 1))
    {
        // Reached by a late serial inside the window, and by serial 0 on a fresh link, whose
        // highest is 0 too; a repeated serial fails the check above.
        _peer_receipt_bitmap |= uint64_t(1) << back;
        _unreported_receipts |= uint64_t(1) << back;
    }
}

// With probes 4, 6 and 9 timed, a report of h = 7 and bitmap 0b10 acknowledges 6 alone: the
// latency becomes now minus its send time, the horizon moves to 7, and 4 and 6 are dropped while 9
// waits. The map's ascending order allows the early break.
void MLT_Link::_NoteAcknowledgedProbes(uint32_t h, uint64_t bitmap, uint64_t now)
{
    for(auto& [p, sent] : _timed_probes)
    {
        if(p > h)
            break;
        if(h - p > 63 || !(bitmap >> (h - p) & 1))
            continue;
        _last_acknowledged_probe_time = now;
        _last_acknowledged_serial = p;
        if(h >= _acknowledged_horizon)
        {
            _latency = uint16_t(std::min<uint64_t>(now - sent, LATENCY_UNKNOWN));
            _acknowledged_horizon = h;
        }
    }
    _timed_probes.erase(_timed_probes.begin(), _timed_probes.upper_bound(_acknowledged_horizon));
}

void MLT_Link::OnRecv(const MLT_IncomingPacketParser& packet)
{
    _last_receive_time = _tunnel->_Now();
    _packets_received++;
    const MLT_Packet::PKT_PLAIN_HEADER& header = *packet.GetPlainHeader();
    if(header.senderLinkId == MLT_Packet::UNKNOWN_ID)
        return;
    if(_peer_link_id == MLT_Packet::UNKNOWN_ID || _peer_link_id < header.senderLinkId)
    {
        // The peer made a new link for this path: its probe serials start again.
        _peer_link_id = header.senderLinkId;
        _highest_peer_serial = 0, _peer_receipt_bitmap = 0, _unreported_receipts = 0;
    }
    // Comes first so that the replies below already report this packet's probe serial.
    _UpdateQoS(packet.GetQosData());

    if(!_peer_knows_us)
    {
        SendPacket(nullptr, 0, true, false);
        return;
    }
    if(header.flags & MLT_Packet::BODY_HEARTBEAT_REPLY_WANTED)
        SendPacket(nullptr, 0, false, false);
    // _latency survives a loss, so a lost link connects again on the next packet that gets here,
    // without a new measurement.
    if(_latency != LATENCY_UNKNOWN && !_connected)
    {
        _connected = _was_connected = true;
        _tunnel->_OnLinkConnect(_link_id);
    }
}

void MLT_Link::OnTick(uint32_t, int64_t)
{
    if(_NeedsToRequestHeartbeat())
        SendPacket(nullptr, 0, true, false);
    else if(_unreported_receipts)
        SendPacket(nullptr, 0, false, false);

    // Bounded for every link: one that never connects keeps probing every second.
    while(_timed_probes.size() > TIMED_PROBES_KEPT)
        _timed_probes.erase(_timed_probes.begin());
    if(_was_connected && GetNoIncomingTrafficTime() > SILENCE_LIMIT_MS)
    {
        _connected = false;
        _tunnel->_OnLinkDisconnect(_link_id);
    }
}

uint64_t MLT_Link::GetNoIncomingTrafficTime() const
{
    // A link that has sent but heard nothing counts its silence from the first send, so a new link
    // is not judged silent from time 0.
    uint64_t now = _tunnel->_Now(), since = std::max(_last_receive_time, _first_send_time);
    return now > since ? now - since : 0;
}

bool PreferLinkA(const std::shared_ptr<MLT_Link>& a, const std::shared_ptr<MLT_Link>& b)
{
    if(!a)
        return false;
    if(!b)
        return true;
    // A direct link at 200 ms beats a relayed one at 20 ms; two equal links answer false both ways
    // round.
    if(a->IsDirect() != b->IsDirect())
        return a->IsDirect();
    return a->GetLatency() < b->GetLatency();
}
} // namespace jxq
