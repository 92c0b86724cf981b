// MLT_Tunnel: received tunnel data: its receive bookkeeping and its dispatch by type.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <cstring>

namespace jxq
{
void MLT_Tunnel::_LogInvalid(const char* what) const
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
            rt::String(rt::String_Ref("Invalid ") + what + " packet on tunnel " + _handle));
}

void MLT_Tunnel::_OnRecvTunnelData(const uint8_t* data, uint16_t len)
{
    // OnRecv already holds this lock when it calls here, so the lock has to be re-entrant.
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED || len < sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER))
        return;
    MLT_Packet::PKT_TUNNEL_DATA_HEADER header;
    std::memcpy(&header, data, sizeof(header));
    // Booked before the type is looked at, so a packet with an unknown type or a bad body still
    // counts as received. Nothing is returned: duplicates and old packets reach the handlers below
    // too, which have to cope with them.
    _ProcessIncomingPacketQoS(header);

    switch(header.type)
    {
    case MLT_Packet::TDT_ACCESS_POINTS:
    {
        constexpr uint32_t AT = sizeof(header);
        // GetSize derives the full size from the three leading count bytes, and the packet must be
        // exactly the header plus that size. The counts stay zero when the packet is too short to
        // hold them.
        NodeAccessPoints counts{};
        if(len >= AT + 3)
            std::memcpy(counts.Bytes, data + AT, 3);
        uint32_t size = counts.GetSize();
        if(len < 12 || len != AT + size || size > NodeAccessPoints::SIZE_MAX_BYTES)
            _LogInvalid("AccessPoints");
        else
            _OnRecvAccessPoints(data + AT, size);
        break;
    }
    // Returns instead of breaking, which skips the acknowledgement steps after the switch.
    case MLT_Packet::TDT_CLOSE_TUNNEL: Close(true, false); return;
    case MLT_Packet::TDT_BATCH_ACK: _OnRecvBatchAck(data, len); break;
    case MLT_Packet::TDT_FILE_REQUEST_BLOCK:
    case MLT_Packet::TDT_FILE_REJECT_REQUEST:
    case MLT_Packet::TDT_FILE_SLICE:
    case MLT_Packet::TDT_FILE_ACKNOWLEDGE:
    case MLT_Packet::TDT_FILE_CANCEL_REQUEST: _files->OnRecvData(header.type, data, len); break;
    default: // messages; 5 and above 11 mean nothing
        if(_queue)
            _queue->OnRecvData(header.type, data, len);
        break;
    }
    _PerformNextAckCheck(false, false);
    if(_recv_waiting)
        _SendBatchAckPacket(_IsSendWindowFull());
}

void MLT_Tunnel::_ProcessIncomingPacketQoS(const MLT_Packet::PKT_TUNNEL_DATA_HEADER& header)
{
    const uint32_t serial = header.serial;
    // _SendTunnelData gives this serial to unreliable packets, which are neither tracked nor
    // counted as waiting for an answer.
    if(serial == MLT_Packet::UNKNOWN_ID)
        return;
    if(serial > _recv_highest)
    {
        // A serial this far ahead pushes the window forward over serials not yet reported, so
        // their acknowledgement goes out first. The 64-bit sum cannot wrap near the top of the
        // serial range.
        if(serial >= uint64_t(_recv_window_start) + WINDOW_SLOTS && _recv_waiting)
            _SendBatchAckPacket(true);
        // Slots are reused, so the bits of serials that newly enter the window still describe much
        // older ones. Going from 10 to 13 clears 11, 12 and 13, and 13 is set again below; a jump
        // of about a whole window clears the map at once. Word and bit index agree only while
        // WINDOW_SLOTS is a multiple of 64.
        if(serial < uint64_t(_recv_highest) + WINDOW_SLOTS - 1)
            for(uint32_t s = _recv_highest + 1; s <= serial; s++)
                _recv_bitmap[s % WINDOW_SLOTS / 64] &= ~(uint64_t(1) << (s % 64));
        else
            std::memset(_recv_bitmap, 0, sizeof(_recv_bitmap));
        _recv_highest = serial;
    }
    // The sender puts its _window_base in ack, so it no longer waits for anything below it. The
    // value is used only if it moves the start forward and not past the highest serial received.
    uint32_t candidate =
        _recv_window_start < header.ack && header.ack <= _recv_highest ? header.ack : _recv_window_start;
    _recv_window_start =
        _recv_highest - candidate > WINDOW_SLOTS - 1 ? _recv_highest - WINDOW_SLOTS : candidate;
    if(serial < _recv_window_start)
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
                rt::String(rt::String_Ref("Old packet incoming ") + serial + " <<< [" + _recv_window_start +
                           ", " + _recv_highest + "]"));
        return;
    }
    uint64_t& word = _recv_bitmap[serial % WINDOW_SLOTS / 64];
    uint64_t bit = uint64_t(1) << (serial % 64);
    // A set bit marks a duplicate, which must not change the waiting count or the earliest and
    // latest marks.
    if(word & bit)
        return;
    word |= bit;
    uint64_t now = _Now();
    if(_recv_earliest == MLT_Packet::UNKNOWN_ID)
        _recv_earliest = serial, _recv_earliest_time = now;
    _recv_latest = serial, _recv_latest_time = now;
    _recv_waiting++;
}

// Also forgets the round-trip minima, so _GetLast10MinMinimalRTT returns 0xFFFFFFFF until OnTick
// takes a new sample.
void MLT_Tunnel::_ResetRecvBuffer()
{
    _recv_highest = _recv_window_start = 0;
    std::memset(_recv_bitmap, 0, sizeof(_recv_bitmap));
    _recv_earliest = _recv_latest = MLT_Packet::UNKNOWN_ID;
    _recv_earliest_time = _recv_latest_time = 0;
    _recv_waiting = 0;
    _last_window_change = _Now();
    std::memset(_min_rtt, 0, sizeof(_min_rtt));
}
} // namespace jxq
