#pragma once
// jxq::MLT_IncomingPacketParser: checks and splits one received tunnel datagram (mlt_packet.h)
// without copying it. The constructor checks the outer header and computes the packet's CRC-32C
// without the uid, so checking it against a tunnel's uid costs 32 bytes; ParseBody deciphers the
// body with a tunnel's key into the parser's own buffer and checks the plain body.
//
// Threads: a value on the receiving thread's stack; the datagram must outlive it.
// On failure: every rejection is silent. An invalid packet answers null and 0 from its
// accessors and false from VerifyCrcWithTunnelUID and ParseBody; after a failed ParseBody the
// plain-body accessors answer null and 0.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/mlt/mlt_plain_body_buffer.h"

#include <cstdint>

namespace jxq
{
class MLT_IncomingPacketParser
{
public:
    MLT_IncomingPacketParser(const void* datagram, uint16_t len);
    MLT_IncomingPacketParser(const MLT_IncomingPacketParser&) = delete;
    MLT_IncomingPacketParser& operator=(const MLT_IncomingPacketParser&) = delete;

    bool IsValid() const { return _valid; }
    bool HasConnectionData() const { return _valid && _has_connection_data; }
    uint32_t GetDestinationTunnelId() const
    {
        return _valid ? _destination_tunnel_id : MLT_Packet::UNKNOWN_ID;
    }
    const uint8_t* GetConnectionData() const { return _valid ? _connection_data : nullptr; }
    uint16_t GetConnectionDataLen() const { return _valid ? _connection_data_len : 0; }
    uint8_t GetAppId() const { return _valid ? _app_id : 0; }
    const uint8_t* GetBody() const { return _valid ? _body : nullptr; }
    uint16_t GetBodyLen() const { return _valid ? _body_len : 0; }

    bool VerifyCrcWithTunnelUID(const sec::DataBlock<32, false>& uid) const;
    bool ParseBody(const sec::DataBlock<32, true>& key);

    // After a successful ParseBody.
    const MLT_Packet::PKT_PLAIN_HEADER* GetPlainHeader() const { return _plain_header; }
    const MLT_Packet::PKT_LINK_QOS_DATA* GetQosData() const { return _qos; }
    // Null without body flag BODY_TUNNEL_DATA; with it, possibly empty (a non-null pointer, 0).
    const uint8_t* GetTunnelData() const { return _tunnel_data; }
    uint16_t GetTunnelDataLen() const { return _tunnel_data_len; }

private:
    bool _valid = false;
    const uint8_t* _datagram;
    uint16_t _len;
    bool _has_connection_data = false;
    uint32_t _destination_tunnel_id = MLT_Packet::UNKNOWN_ID;
    const uint8_t* _connection_data = nullptr;
    uint16_t _connection_data_len = 0;
    uint8_t _app_id = 0;
    const uint8_t* _body = nullptr;
    uint16_t _body_len = 0;
    uint32_t _crc_without_uid = 0;
    MLT_PlainBodyBuffer _plain;
    const MLT_Packet::PKT_PLAIN_HEADER* _plain_header = nullptr;
    const MLT_Packet::PKT_LINK_QOS_DATA* _qos = nullptr;
    const uint8_t* _tunnel_data = nullptr;
    uint16_t _tunnel_data_len = 0;

    bool _SplitOuterHeader();
    bool _CheckPlainBody();
};
} // namespace jxq
