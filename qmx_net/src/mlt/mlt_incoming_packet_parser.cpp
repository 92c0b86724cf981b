/*
 * Checks a received datagram in two stages. The constructor splits the outer header and, if that
 * succeeds, runs the CRC over everything but the uid; VerifyCrcWithTunnelUID can then finish that
 * sum for one candidate uid after another. ParseBody deciphers with a tunnel's key, and its
 * results point into _plain, so they hold until the next ParseBody.
 */
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"

#include "Nubo/core/os/crc.h"

#include <cstring>

namespace jxq
{
MLT_IncomingPacketParser::MLT_IncomingPacketParser(const void* datagram, uint16_t len)
    : _datagram(static_cast<const uint8_t*>(datagram)), _len(len)
{
    _valid = _datagram != nullptr && _SplitOuterHeader();
    if(!_valid)
        return;
    // The checksum counts its own field, bytes 4 to 7, as zeros, so these are fed in place of the
    // stored value. _len - 8u cannot wrap, as _SplitOuterHeader refuses fewer than 8 bytes.
    static constexpr uint8_t ZERO_CRC[4] = {};
    uint32_t crc = os::crc32c(_datagram, 4, 0);
    crc = os::crc32c(ZERO_CRC, 4, crc);
    _crc_without_uid = os::crc32c(_datagram + 8, _len - 8u, crc);
}

bool MLT_IncomingPacketParser::_SplitOuterHeader()
{
    if(_len < 8 || _datagram[0] != MLT_Packet::KIND || _datagram[2] != 0 || _datagram[3] != 0)
        return false;
    _has_connection_data = _datagram[1] & MLT_Packet::FLAG_CONNECTION_DATA;
    uint32_t body_at = MLT_Packet::OUTER_HEADER_SIZE;
    if(_has_connection_data)
    {
        if(_len < MLT_Packet::CONNECTION_HEADER_SIZE)
            return false;
        std::memcpy(&_connection_data_len, _datagram + 12, 2);
        // Summed in 32 bits, so a claimed length of 65535 ends up past _len and is refused instead
        // of wrapping to a small offset. A sum equal to _len passes with an empty body.
        body_at = MLT_Packet::CONNECTION_HEADER_SIZE + uint32_t(_connection_data_len);
        if(body_at > _len)
            return false;
        _app_id = _datagram[14];
        _connection_data = _connection_data_len ? _datagram + MLT_Packet::CONNECTION_HEADER_SIZE : nullptr;
    }
    else if(_len < MLT_Packet::OUTER_HEADER_SIZE)
        return false;
    std::memcpy(&_destination_tunnel_id, _datagram + 8, 4);
    _body = _datagram + body_at;
    _body_len = uint16_t(_len - body_at);
    return true;
}

bool MLT_IncomingPacketParser::VerifyCrcWithTunnelUID(const sec::DataBlock<32, false>& uid) const
{
    if(!_valid)
        return false;
    uint32_t stored;
    std::memcpy(&stored, _datagram + 4, 4);
    return os::crc32c(uid.Bytes, uid.LEN, _crc_without_uid) == stored;
}

bool MLT_IncomingPacketParser::ParseBody(const sec::DataBlock<32, true>& key)
{
    _plain_header = nullptr, _qos = nullptr, _tunnel_data = nullptr, _tunnel_data_len = 0;
    if(_valid && _plain.DecipherFromPacket(_body, _body_len, key) && _CheckPlainBody())
        return true;
    // _CheckPlainBody may have set _plain_header before it found the QoS block cut short, so a
    // failure clears the pointers again.
    _plain_header = nullptr, _qos = nullptr, _tunnel_data = nullptr, _tunnel_data_len = 0;
    return false;
}

bool MLT_IncomingPacketParser::_CheckPlainBody()
{
    uint16_t len = _plain.GetLength();
    if(len < MLT_Packet::PLAIN_HEADER_SIZE)
        return false;
    const uint8_t* p = _plain.Data();
    // The header struct begins 2 bytes into the plain body, while PLAIN_HEADER_SIZE counts from
    // the body's start.
    _plain_header = reinterpret_cast<const MLT_Packet::PKT_PLAIN_HEADER*>(p + 2);
    uint32_t data_at = MLT_Packet::PLAIN_HEADER_SIZE;
    if(_plain_header->flags & MLT_Packet::BODY_QOS)
    {
        if(len < MLT_Packet::PLAIN_HEADER_WITH_QOS_SIZE)
            return false;
        _qos = reinterpret_cast<const MLT_Packet::PKT_LINK_QOS_DATA*>(p + MLT_Packet::PLAIN_HEADER_SIZE);
        data_at = MLT_Packet::PLAIN_HEADER_WITH_QOS_SIZE;
    }
    if(_plain_header->flags & MLT_Packet::BODY_TUNNEL_DATA)
        _tunnel_data = p + data_at, _tunnel_data_len = uint16_t(len - data_at);
    return true;
}
} // namespace jxq
