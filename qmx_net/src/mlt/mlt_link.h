#pragma once
// jxq::MLT_Link: one path of a tunnel to its peer, direct to one of the peer's endpoints or
// through a relaying peer. It sends the tunnel's packets routed to it, times numbered probes to
// measure its round trip, keeps itself alive with heartbeats, learns the peer's id for the same
// path and reports to its tunnel when it connects or falls silent.
//
// A path connects after three packets: the opener's handshake (a timed probe with connection
// data), the answer (a timed probe naming the opener's link) and the opener's reply; each side
// connects once its own probe is acknowledged by a packet that names its link. A timed probe
// goes out every 5 s while probes are acknowledged, every second while not; a connected link
// with no incoming packet for more than 10 s is lost. At most 10 unacknowledged probes are kept.
//
// Threads: no lock of its own; every call comes from its tunnel with the tunnel's lock held.
// On failure: SendPacket answers false when the packet cannot be built, is too long for a relayed
// send, or the core refuses it; a refused send still counts for the timing fields.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/held_seal.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <map>
#include <memory>

namespace jxq
{
class MLT_Tunnel;

class MLT_Link
{
public:
    static constexpr uint16_t LATENCY_UNKNOWN = 0xFFFF;
    static constexpr uint32_t TIMED_PROBES_KEPT = 10;
    static constexpr uint64_t SILENCE_LIMIT_MS = 10000;

    // relay: null for a direct link.
    MLT_Link(const NetworkAddress& destination, const NetworkAddress* relay, MLT_Tunnel* tunnel,
             uint32_t link_id);

    // One packet of the tunnel on this path; probe: carry a probe serial; force_connection_data:
    // carry the tunnel's connection data whatever the state.
    bool SendPacket(const uint8_t* tunnel_data, uint16_t len, bool probe, bool force_connection_data);
    // A packet of this path whose body is deciphered and whose session ids the tunnel accepted.
    void OnRecv(const MLT_IncomingPacketParser& packet);
    void OnTick(uint32_t tick, int64_t network_time);
    uint64_t GetNoIncomingTrafficTime() const;

    bool IsConnected() const { return _connected; }
    bool WasConnected() const { return _was_connected; }
    bool IsDirect() const { return _direct; }
    uint32_t GetLinkId() const { return _link_id; }
    uint32_t GetPeerLinkId() const { return _peer_link_id; }
    const NetworkAddress& GetDestination() const { return _destination; }
    // Null for a direct link.
    const NetworkAddress* GetRelay() const { return _direct ? nullptr : &_relay; }
    uint16_t GetLatency() const { return _latency; }
    uint32_t GetNextProbeSerial() const { return _next_probe_serial; }
    uint64_t GetOwnReceiptBitmap() const { return _own_receipt_bitmap; }
    uint32_t GetHighestPeerSerial() const { return _highest_peer_serial; }
    uint64_t GetPeerReceiptBitmap() const { return _peer_receipt_bitmap; }
    uint64_t GetUnreportedReceipts() const { return _unreported_receipts; }
    size_t GetTimedProbeCount() const { return _timed_probes.size(); }
    uint32_t GetPacketsSent() const { return _packets_sent; }
    uint32_t GetPacketsReceived() const { return _packets_received; }
    uint64_t GetLastReceiveTime() const { return _last_receive_time; }
    void _SetPeerKnowsUs() { _peer_knows_us = true; }
    // One line of the tunnel's status block (mlt_tunnel_status.cpp).
    rt::String GetStatusString() const;

    bool _NeedsToRequestHeartbeat() const;
    void _UpdateQoS(const MLT_Packet::PKT_LINK_QOS_DATA* qos);

private:
    // What every received packet touches comes first, in the object's first cache line.
    MLT_Tunnel* _tunnel;
    uint32_t _link_id;
    uint32_t _peer_link_id = MLT_Packet::UNKNOWN_ID;
    bool _peer_knows_us = false;
    uint32_t _packets_sent = 0, _packets_received = 0;
    bool _connected = false;
    bool _was_connected = false;
    uint64_t _last_receive_time = 0;
    uint64_t _last_send_time = 0;
    uint16_t _latency = LATENCY_UNKNOWN;
    uint32_t _acknowledged_horizon = 0;
    uint32_t _next_probe_serial = 0;
    uint64_t _own_receipt_bitmap = 0;
    uint32_t _highest_peer_serial = 0;
    uint64_t _peer_receipt_bitmap = 0;
    uint64_t _unreported_receipts = 0;
    uint64_t _last_heartbeat_request_time = 0;
    uint32_t _last_heartbeat_serial = 0;
    uint64_t _last_acknowledged_probe_time = 0;
    uint32_t _last_acknowledged_serial = 0;
    std::map<uint32_t, uint64_t> _timed_probes; // serial -> send time
    uint64_t _first_send_time = 0;
    NetworkAddress _destination;
    NetworkAddress _relay;
    bool _direct;

    bool _Transmit(Packet& packet, const HeldSeal& seal);
    void _NoteReceivedSerial(uint32_t serial);
    void _NoteAcknowledgedProbes(uint32_t highest, uint64_t bitmap, uint64_t now);
};

// Whether a is the better link to carry a packet: a direct link before a relayed one, then the
// strictly smaller latency (unmeasured counts as 0xFFFF); null a never wins, null b always loses.
bool PreferLinkA(const std::shared_ptr<MLT_Link>& a, const std::shared_ptr<MLT_Link>& b);
} // namespace jxq
