// MLT_Tunnel: BatchAck, the batched acknowledgement of reliable arrivals, both ways.
//   9 u32 first (receiver's window start), 13 u32 last (highest received), 17 u32 latest and
//   21 u16 its hold time, 23 u32 earliest and 27 u16 its hold time, 29 the received bitmap: one
//   u64 per 64 serials from first / 64 to last / 64.
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
struct __attribute__((packed)) BatchAckHeader
{
    MLT_Packet::PKT_TUNNEL_DATA_HEADER header;
    uint32_t first, last;
    uint32_t latest;
    uint16_t latest_hold;
    uint32_t earliest;
    uint16_t earliest_hold;
};
static_assert(sizeof(BatchAckHeader) == 29);
constexpr uint32_t BATCH_ACK_MAX_WORDS = MLT_Tunnel::RECV_WORDS;
constexpr uint64_t BATCH_ACK_INTERVAL_MS = 50;
constexpr uint32_t BATCH_ACK_ARRIVALS = 16;

uint16_t HoldTime(uint64_t now, uint64_t arrival)
{
    uint64_t held = now - arrival;
    return held >= 65536 ? 0 : uint16_t(held);
}
} // namespace

void MLT_Tunnel::_SendBatchAckPacket(bool force)
{
    uint64_t now = _Now();
    bool due = _recv_waiting >= BATCH_ACK_ARRIVALS ||
               (_recv_waiting && (force || now > _last_batch_ack_time + BATCH_ACK_INTERVAL_MS));
    if(!due)
        return;
    uint32_t first = _recv_window_start, last = _recv_highest;
    uint32_t words = last / 64 - first / 64 + 1;
    struct
    {
        BatchAckHeader head;
        uint64_t bitmap[BATCH_ACK_MAX_WORDS];
    } __attribute__((packed)) packet;
    packet.head = {{0, 0, MLT_Packet::TDT_BATCH_ACK},
                   first,
                   last,
                   _recv_latest,
                   HoldTime(now, _recv_latest_time),
                   _recv_earliest,
                   HoldTime(now, _recv_earliest_time)};
    uint16_t len = 0;
    if(words <= BATCH_ACK_MAX_WORDS)
    {
        for(uint32_t k = 0; k < words; k++)
            packet.bitmap[k] = _recv_bitmap[(first / 64 + k) % RECV_WORDS];
        len = uint16_t(sizeof(BatchAckHeader) + 8 * words);
    }
    // A BatchAck that would need more words goes out without tunnel data: a bare packet.
    bool sent = len ? _SendTunnelData(reinterpret_cast<uint8_t*>(&packet), len, false, false,
                                      MLT_Packet::TDT_BATCH_ACK, 0)
                    : _SendTunnelData(nullptr, 0, false, false, MLT_Packet::TDT_BATCH_ACK, 0);
    if(!sent)
        return;
    _recv_earliest = _recv_latest = MLT_Packet::UNKNOWN_ID;
    _last_batch_ack_time = now;
    _recv_waiting = 0;
}

void MLT_Tunnel::_OnRecvBatchAck(const uint8_t* data, uint16_t len)
{
    if(len < sizeof(BatchAckHeader))
        return;
    BatchAckHeader head;
    std::memcpy(&head, data, sizeof(head));
    uint32_t words = head.last < head.first ? 0 : head.last / 64 - head.first / 64 + 1;
    if(words == 0 || words > BATCH_ACK_MAX_WORDS || len != sizeof(BatchAckHeader) + 8 * words)
        return;
    const uint8_t* bitmap = data + sizeof(BatchAckHeader);
    const uint32_t next = _next_serial;
    uint32_t start = uint64_t(head.first) + WINDOW_SLOTS < next ? next - WINDOW_SLOTS : head.first;
    uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(head.last) + 1, next));
    // Nothing sent yet (end 0) must not wrap the highest acknowledged serial to all ones.
    if(end > 0)
        _highest_acked = std::max(_highest_acked, end - 1);

    uint32_t elapsed = uint32_t(_Now() - _creation_time);
    uint32_t s = head.earliest;
    if(s < next && uint64_t(s) + WINDOW_SLOTS >= next)
    {
        // The peer held the earliest arrival back to batch it: that wait is the peer's choice, not
        // the path's, and counting it would inflate the estimate and every timeout with it. A hold
        // that leaves nothing is no sample.
        const SendRecord& r = _records[s % WINDOW_SLOTS];
        if(r.status == PAS_SENT && r.sent_time <= elapsed && elapsed - r.sent_time > head.earliest_hold)
            _UpdateRTT(elapsed - r.sent_time - head.earliest_hold);
    }

    bool acknowledged_new = false;
    for(uint32_t i = start; i < end; i++)
    {
        uint32_t k = i / 64 - head.first / 64;
        uint64_t word;
        std::memcpy(&word, bitmap + 8 * k, 8);
        SendRecord& r = _records[i % WINDOW_SLOTS];
        if((word >> (i % 64) & 1) && r.status == PAS_SENT)
            r.status = PAS_ACKNOWLEDGED, acknowledged_new = true;
    }
    if(!acknowledged_new)
        return;
    if(_window_base == _stall_base)
        _stall_count++;
    else
        _stall_base = _window_base, _stall_count = 0;
}
} // namespace jxq
