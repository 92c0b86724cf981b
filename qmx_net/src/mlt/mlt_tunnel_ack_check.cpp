// MLT_Tunnel: the acknowledgement check, which settles each reliable packet once, acknowledged or
// lost, then adapts the congestion window and serves the send queues.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

namespace jxq
{
namespace
{
// BatchAcks that acknowledged new packets while the window base stood still, before the fast rule
// declares the packets behind the highest acknowledged one lost.
constexpr uint8_t FAST_LOSS_STALLS = 67;
} // namespace

void MLT_Tunnel::_PerformNextAckCheck(bool all_lost, bool force_lost)
{
    uint64_t now = _Now();
    _last_ack_check = now;
    const uint32_t elapsed = uint32_t(now - _creation_time);
    uint32_t acknowledged = 0;
    PacketLostStatus lost_status = PLS_NONE;

    for(uint32_t i = _window_base; i < _next_serial; i++)
    {
        SendRecord& r = _records[i % WINDOW_SLOTS];
        if(r.status == PAS_SETTLED)
        {
            if(i == _window_base)
                _window_base = i + 1;
            continue;
        }
        bool acked = r.status == PAS_ACKNOWLEDGED;
        if(acked)
        {
            _acked_ring.Add(now / 1000, 1);
            acknowledged++;
        }
        else if(all_lost || force_lost)
            ; // settled as lost, not counted
        else if(uint64_t(r.sent_time) + 2ull * _rto < elapsed)
        {
            _lost_ring.Add(now / 1000, 1);
            lost_status = PLS_TIMEOUT;
        }
        else if(_stall_count >= FAST_LOSS_STALLS && uint64_t(r.sent_time) + _rto < elapsed &&
                i < _highest_acked)
        {
            if(lost_status == PLS_NONE)
                lost_status = PLS_FAST;
        }
        else
        {
            if(i < _highest_acked)
                continue;
            break;
        }
        if(_Settle(i, acked))
            _last_progress_time = now;
    }
    _CalcCongestionWindow(acknowledged, lost_status);
    if(lost_status != PLS_NONE)
        _stall_count = 0;
    // Settling all as lost is the close: sending more then would leave packets no one settles.
    if(!all_lost)
        _SendQueuedData();
}

bool MLT_Tunnel::_HandBack(const SendRecord& r, bool acknowledged)
{
    if(r.files)
        return _files->OnSettled(r.kind, r.aux, acknowledged);
    return r.kind >= FIRST_DATA_KIND && _queue && _queue->OnSettled(r.kind, r.aux, acknowledged);
}

// Tells the owner of the packet and retires its record; true when the owner took an
// acknowledgement as progress.
bool MLT_Tunnel::_Settle(uint32_t serial, bool acknowledged)
{
    SendRecord& r = _records[serial % WINDOW_SLOTS];
    bool progress = _HandBack(r, acknowledged) && acknowledged;
    r.status = PAS_SETTLED;
    if(_in_flight)
        _in_flight--;
    if(serial == _window_base)
        _window_base = serial + 1;
    return progress;
}
} // namespace jxq
