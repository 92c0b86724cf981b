#pragma once
// jxq::MLT_OutgoingPacketSynthesizer: builds one tunnel packet (mlt_packet.h). A link sets the
// header, optionally the heartbeat-reply flag, the link-quality block and tunnel data, then writes
// the packet into a packet buffer with its tunnel's key and uid. The connection data and tunnel
// data are the caller's and must live until SynthesizePacket returns.
//
// Threads: a value on its user's stack.
// On failure: SynthesizePacket answers false when no header was set, when the header, the body or
// the tunnel data does not fit, or when no seed can be drawn; the buffer then holds nothing to
// send.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/held_seal.h"
#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/packet.h"

#include <cstdint>

namespace jxq
{
class MLT_OutgoingPacketSynthesizer
{
public:
    void SetHeader(uint32_t destination_tunnel_id, uint32_t receiver_link_id, uint64_t sender_session_id,
                   uint64_t receiver_session_id, uint32_t sender_tunnel_id, uint32_t sender_link_id);
    void SetHeaderWithConnectionData(uint32_t destination_tunnel_id, uint32_t receiver_link_id,
                                     const void* connection_data, uint16_t connection_data_len,
                                     uint8_t app_id, uint64_t sender_session_id, uint64_t receiver_session_id,
                                     uint32_t sender_tunnel_id, uint32_t sender_link_id);
    void SetRequestHeartbeatReplyFlag() { _heartbeat_reply_wanted = true; }
    void SetQosData(uint32_t probe_serial, uint32_t highest_received_serial, uint64_t receipt_bitmap);
    void SetTunnelData(const void* data, uint16_t len) { _tunnel_data = data, _tunnel_data_len = len; }

    // With a seed drawn from the secure random source.
    bool SynthesizePacket(Packet& packet, const sec::DataBlock<32, true>& key,
                          const sec::DataBlock<32, false>& uid) const;
    // With the given seed, so that a packet can be rebuilt byte for byte.
    bool SynthesizePacket(Packet& packet, const sec::DataBlock<32, true>& key,
                          const sec::DataBlock<32, false>& uid, uint32_t seed) const;
    // The packet with its body still in the clear and its check not written, and the seal that
    // finishes it (held_seal.h): sealed, the bytes are SynthesizePacket's with the same seed. The
    // seal points into key, uid and the packet, which must stay until it is applied.
    bool SynthesizeUnsealed(Packet& packet, const sec::DataBlock<32, true>& key,
                            const sec::DataBlock<32, false>& uid, HeldSeal& seal) const;
    bool SynthesizeUnsealed(Packet& packet, const sec::DataBlock<32, true>& key,
                            const sec::DataBlock<32, false>& uid, uint32_t seed, HeldSeal& seal) const;

private:
    bool _valid = false;
    uint8_t _flags = 0;
    const void* _connection_data = nullptr;
    uint16_t _connection_data_len = 0;
    uint8_t _app_id = 0;
    uint32_t _destination_tunnel_id = 0;
    uint32_t _receiver_link_id = 0;
    uint64_t _sender_session_id = 0;
    uint64_t _receiver_session_id = 0;
    uint32_t _sender_tunnel_id = 0;
    uint32_t _sender_link_id = 0;
    bool _heartbeat_reply_wanted = false;
    bool _has_qos = false;
    MLT_Packet::PKT_LINK_QOS_DATA _qos{};
    const void* _tunnel_data = nullptr;
    uint16_t _tunnel_data_len = 0;

    bool _WriteOuterHeader(Packet& packet) const;
};
} // namespace jxq
