/*
 * Builds the file transfer packets and hands them to the tunnel. Each sender lays out the data
 * header and the packet's fields in a stack buffer, then calls _SendTunnelData; the packets made
 * only of u32 fields share SendFields for this. A closed tunnel gives false before anything is
 * sent, otherwise the tunnel's own answer is returned, and the file queue uses it to decide
 * whether to try again.
 */
#include "qmx_net/src/mlt/mlt_file_packets.h"

#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t HEADER = sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER);

void WriteHeader(uint8_t* packet, uint8_t type)
{
    // Only the type is filled in; the two fields before it go to the tunnel as zeros.
    MLT_Packet::PKT_TUNNEL_DATA_HEADER header{0, 0, type};
    std::memcpy(packet, &header, HEADER);
}

void Log(const rt::String& line) { JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, line); }

// A packet of the header and little-endian u32 fields.
template <size_t N>
bool SendFields(MLT_Tunnel& tunnel, uint8_t type, const uint32_t (&fields)[N], bool reliable, uint32_t kind,
                uint32_t aux)
{
    // N follows from the braced list: {id, block} makes HEADER + 8 bytes, exactly the length
    // _OnRecvFileReject accepts.
    uint8_t packet[HEADER + 4 * N];
    WriteHeader(packet, type);
    std::memcpy(packet + HEADER, fields, 4 * N);
    return tunnel.GetState() != MLT_Tunnel::STATE_CLOSED &&
           tunnel._SendTunnelData(packet, sizeof(packet), reliable, false, kind, aux, true);
}
} // namespace

bool SendFileRequestBlockPacket(MLT_Tunnel& tunnel, const MLT_TunnelEventHandler::FileHash& hash,
                                uint64_t size, uint32_t id, uint32_t priority, uint32_t block,
                                const uint8_t* mask, uint16_t mask_len)
{
    using Request = MLT_Packet::PKT_FILE_REQUEST_BLOCK;
    if(tunnel.GetState() == MLT_Tunnel::STATE_CLOSED)
        return false;
    // The copy into the request below takes a fixed sliceMaskSize bytes, so a shorter mask would
    // be read past its end.
    if(mask_len != Request::sliceMaskSize)
    {
        JXQ_LOG(
            os::LOG_CONSOLE | os::LOG_ERROR,
            rt::String(rt::String_Ref("MLT_Tunnel::_SendFileRequestBlockPacket() parameter sliceMaskLen "
                                      "doesn't match MLT_Packet::PKT_FILE_REQUEST_BLOCK.sliceMask. BUG!")));
        return false;
    }
    Log(rt::String_Ref("[MLT] Tunnel ") + tunnel.GetHandle() + " sending FileRequestBlock for file id " + id +
        " block index " + block);
    uint8_t packet[HEADER + sizeof(Request)];
    WriteHeader(packet, MLT_Packet::TDT_FILE_REQUEST_BLOCK);
    Request request;
    std::memcpy(request.hash, hash.Bytes, sizeof(request.hash));
    request.size = size;
    request.requestId = id;
    request.priority = priority;
    request.blockIndex = block;
    std::memcpy(request.sliceMask, mask, sizeof(request.sliceMask));
    // Filled as a local struct and then copied, since the place after the header need not be
    // aligned for it.
    std::memcpy(packet + HEADER, &request, sizeof(request));
    return tunnel._SendTunnelData(packet, sizeof(packet), true, false, MLT_Packet::TDT_FILE_REQUEST_BLOCK, id,
                                  true);
}

// Unlike the other packets, a slice passes its file id as the kind and its slice index as the aux
// value. The length is not sent as a field: the last slice of a 3000-byte file has 3000 - 2 * 1280
// = 440 bytes, and the receiver gets that from the packet length.
bool SendFileSlicePacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t slice, const uint8_t* data, uint16_t len)
{
    constexpr uint32_t AT = HEADER + sizeof(MLT_Packet::PKT_FILE_SLICE);
    uint8_t packet[AT + MLT_Packet::PKT_FILE_SLICE::fileSliceSize];
    if(len > MLT_Packet::PKT_FILE_SLICE::fileSliceSize || tunnel.GetState() == MLT_Tunnel::STATE_CLOSED)
        return false;
    WriteHeader(packet, MLT_Packet::TDT_FILE_SLICE);
    MLT_Packet::PKT_FILE_SLICE fields{id, slice};
    std::memcpy(packet + HEADER, &fields, sizeof(fields));
    std::memcpy(packet + AT, data, len);
    return tunnel._SendTunnelData(packet, uint16_t(AT + len), true, false, id, slice, true);
}

// Sent reliably because the receiving side completes a download only when it learns that this
// packet arrived.
bool SendFileAcknowledgePacket(MLT_Tunnel& tunnel, uint32_t id)
{
    bool sent = SendFields(tunnel, MLT_Packet::TDT_FILE_ACKNOWLEDGE, {id}, true,
                           MLT_Packet::TDT_FILE_ACKNOWLEDGE, id);
    Log(rt::String_Ref(">> Tunnel FileAcknowledge ") + id + ", successfully sent = " + (sent ? 1 : 0));
    return sent;
}

bool SendFileCancelRequestPacket(MLT_Tunnel& tunnel, uint32_t id)
{
    // Sent unreliably: if it is lost, the next slice for the unknown id brings out another.
    bool sent = SendFields(tunnel, MLT_Packet::TDT_FILE_CANCEL_REQUEST, {id}, false,
                           MLT_Packet::TDT_FILE_CANCEL_REQUEST, id);
    Log(rt::String_Ref(">> Tunnel FileCancelRequest ") + id);
    return sent;
}

bool SendFileRejectRequestPacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t block)
{
    // Reliable, since the downloading side ends its request on this packet and answers nothing to
    // it.
    bool sent = SendFields(tunnel, MLT_Packet::TDT_FILE_REJECT_REQUEST, {id, block}, true,
                           MLT_Packet::TDT_FILE_REJECT_REQUEST, id);
    if(sent)
        Log(rt::String_Ref(">> Tunnel FileRejectRequest ") + id);
    return sent;
}
} // namespace jxq
