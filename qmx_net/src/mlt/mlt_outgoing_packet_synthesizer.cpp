/*
 * Builds a datagram from fields set beforehand: an outer header, optional connection data, then a
 * body that is ciphered as it is appended. A header must be set first, or synthesis refuses.
 * SynthesizePacket finishes the packet at once, while SynthesizeUnsealed leaves the last step in a
 * HeldSeal for the caller to apply. Synthesis changes none of the fields, so one setup can serve
 * several packets.
 */
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "qmx_net/src/mlt/mlt_plain_body_buffer.h"

#include <cstring>

namespace jxq
{
void MLT_OutgoingPacketSynthesizer::SetHeader(uint32_t destination_tunnel_id, uint32_t receiver_link_id,
                                              uint64_t sender_session_id, uint64_t receiver_session_id,
                                              uint32_t sender_tunnel_id, uint32_t sender_link_id)
{
    _valid = true;
    _flags = 0;
    // Cleared so that a plain header set after one with connection data does not carry the old
    // data along. QoS and tunnel data are left as they are.
    _connection_data = nullptr, _connection_data_len = 0, _app_id = 0;
    _destination_tunnel_id = destination_tunnel_id;
    _receiver_link_id = receiver_link_id;
    _sender_session_id = sender_session_id;
    _receiver_session_id = receiver_session_id;
    _sender_tunnel_id = sender_tunnel_id;
    _sender_link_id = sender_link_id;
}

void MLT_OutgoingPacketSynthesizer::SetHeaderWithConnectionData(
    uint32_t destination_tunnel_id, uint32_t receiver_link_id, const void* connection_data,
    uint16_t connection_data_len, uint8_t app_id, uint64_t sender_session_id, uint64_t receiver_session_id,
    uint32_t sender_tunnel_id, uint32_t sender_link_id)
{
    // Has to come first, since it resets the flags and the connection data assigned below.
    SetHeader(destination_tunnel_id, receiver_link_id, sender_session_id, receiver_session_id,
              sender_tunnel_id, sender_link_id);
    _flags = MLT_Packet::FLAG_CONNECTION_DATA;
    // Only the pointer is kept, so the connection data must stay alive and unchanged until the
    // packet is synthesized.
    _connection_data = connection_data, _connection_data_len = connection_data_len, _app_id = app_id;
}

void MLT_OutgoingPacketSynthesizer::SetQosData(uint32_t probe_serial, uint32_t highest_received_serial,
                                               uint64_t receipt_bitmap)
{
    _has_qos = true;
    _qos = {probe_serial, highest_received_serial, receipt_bitmap};
}

bool MLT_OutgoingPacketSynthesizer::SynthesizePacket(Packet& packet, const sec::DataBlock<32, true>& key,
                                                     const sec::DataBlock<32, false>& uid) const
{
    uint32_t seed;
    // A failed random draw ends here, before the packet is touched; failures after the build has
    // begun leave it reset.
    if(!_valid || !ext::ipp::SecureRandomWord(seed))
        return false;
    return SynthesizePacket(packet, key, uid, seed);
}

bool MLT_OutgoingPacketSynthesizer::SynthesizePacket(Packet& packet, const sec::DataBlock<32, true>& key,
                                                     const sec::DataBlock<32, false>& uid,
                                                     uint32_t seed) const
{
    HeldSeal seal;
    if(!SynthesizeUnsealed(packet, key, uid, seed, seal))
        return false;
    // The packet is not complete until the seal is applied, so a failure empties it and no
    // half-finished datagram is left to send.
    if(!seal.Apply(packet.Data()))
        return packet.Reset(), false;
    return true;
}

bool MLT_OutgoingPacketSynthesizer::SynthesizeUnsealed(Packet& packet, const sec::DataBlock<32, true>& key,
                                                       const sec::DataBlock<32, false>& uid,
                                                       HeldSeal& seal) const
{
    uint32_t seed;
    if(!_valid || !ext::ipp::SecureRandomWord(seed))
        return false;
    return SynthesizeUnsealed(packet, key, uid, seed, seal);
}

// The seal refers to the packet's data and to the uid's bytes, so both must stay in place and
// unchanged until it is applied.
bool MLT_OutgoingPacketSynthesizer::SynthesizeUnsealed(Packet& packet, const sec::DataBlock<32, true>& key,
                                                       const sec::DataBlock<32, false>& uid, uint32_t seed,
                                                       HeldSeal& seal) const
{
    if(!_valid)
        return false;
    packet.Reset();
    if(!_WriteOuterHeader(packet))
        return false;
    MLT_PlainBodyBuffer body;
    MLT_Packet::PKT_PLAIN_HEADER header{_sender_session_id, _receiver_session_id, 0,
                                        _sender_tunnel_id,  _sender_link_id,      _receiver_link_id};
    // Marks the end of the body so far. Parts are written from here on, and the header itself goes
    // in last.
    uint32_t len = MLT_Packet::PLAIN_HEADER_SIZE;
    if(_has_qos)
    {
        header.flags = MLT_Packet::BODY_QOS;
        std::memcpy(body.Data() + len, &_qos, sizeof(_qos));
        // The QoS data sits between header and tunnel data, so its presence moves the tunnel data
        // back and leaves less room for it.
        len = MLT_Packet::PLAIN_HEADER_WITH_QOS_SIZE;
    }
    if(_tunnel_data != nullptr && _tunnel_data_len != 0)
    {
        // Compares against the room left, so data that fills the body exactly is still accepted.
        if(MLT_Packet::PLAIN_BODY_MAX - len < _tunnel_data_len)
            return packet.Reset(), false;
        header.flags |= MLT_Packet::BODY_TUNNEL_DATA;
        std::memcpy(body.Data() + len, _tunnel_data, _tunnel_data_len);
        len += _tunnel_data_len;
    }
    if(_heartbeat_reply_wanted)
        header.flags |= MLT_Packet::BODY_HEARTBEAT_REPLY_WANTED;
    // Copied only now because its flags depend on which parts went in above.
    std::memcpy(body.Data() + 2, &header, sizeof(header));
    body.SetLength(uint16_t(len));
    if(!body.AppendToPacketForCipher(packet, key, seed, seal))
        return packet.Reset(), false;

    // Filled in after the body is appended, when the length is final. The crc position is counted
    // from the start of the datagram, where the outer header lies.
    seal.datagram = packet.Data();
    seal.len = packet.GetLength();
    seal.crc_at = offsetof(MLT_Packet::PKT_OUTER_HEADER, crc);
    seal.crc_suffix = uid.Bytes;
    seal.crc_suffix_len = uid.LEN;
    return true;
}

bool MLT_OutgoingPacketSynthesizer::_WriteOuterHeader(Packet& packet) const
{
    MLT_Packet::PKT_OUTER_HEADER outer{MLT_Packet::KIND, _flags, 0, 0, _destination_tunnel_id};
    if(!packet.Append(&outer, sizeof(outer)))
        return false;
    if(!(_flags & MLT_Packet::FLAG_CONNECTION_DATA))
        return true;
    // Two bytes of length, one of app id, then the data: 5 bytes of connection data take 8. Empty
    // data still writes the 3 leading bytes, as the flag announces them.
    uint8_t* at = packet.Append(3 + uint32_t(_connection_data_len));
    if(at == nullptr)
        return packet.Reset(), false;
    std::memcpy(at, &_connection_data_len, 2);
    at[2] = _app_id;
    if(_connection_data_len != 0)
        std::memcpy(at + 3, _connection_data, _connection_data_len);
    return true;
}
} // namespace jxq
