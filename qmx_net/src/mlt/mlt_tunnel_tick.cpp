// MLT_Tunnel: the 100 ms tick.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <vector>

namespace jxq
{
namespace
{
constexpr uint64_t ACK_CHECK_INTERVAL_MS = 100;
// At 100 ms a tick this means one sample a second and one slot a minute; with ten slots the minima
// reach back about ten minutes.
constexpr uint32_t MIN_RTT_SAMPLE_TICKS = 10, MIN_RTT_SLOT_TICKS = 600;
constexpr uint32_t MIN_RTT_SLOTS = 10;
} // namespace

void MLT_Tunnel::OnTick(uint32_t tick, int64_t network_time)
{
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED)
        return;
    // A link's tick may close the tunnel through an event handler, which empties the tables.
    std::vector<LinkPtr> links;
    links.reserve(_links.Size());
    for(size_t i = 0; i < _links.Size(); i++)
        links.push_back(_links.At(i));
    for(const LinkPtr& link : links)
        link->OnTick(tick, network_time);
    _MaintainConnectedLinkList(tick);
    for(uint32_t id : _removed_links)
        _links.Erase(id);
    _removed_links.clear();

    _files->OnTick();
    _SendBatchAckPacket(false);
    // Received data runs the same check from _OnRecvTunnelData; this call covers a tunnel on which
    // nothing arrives.
    if(_Now() > _last_ack_check + ACK_CHECK_INTERVAL_MS)
        _PerformNextAckCheck(false, false);
    if(tick % MIN_RTT_SAMPLE_TICKS == 0)
    {
        // Nested in the sampling branch, so MIN_RTT_SLOT_TICKS has to stay a multiple of
        // MIN_RTT_SAMPLE_TICKS. The slot entered is the oldest one, and its 0 means "no sample
        // yet".
        if(tick % MIN_RTT_SLOT_TICKS == 0)
        {
            _min_rtt_slot = uint8_t((_min_rtt_slot + 1) % MIN_RTT_SLOTS);
            _min_rtt[_min_rtt_slot] = 0;
        }
        uint32_t& slot = _min_rtt[_min_rtt_slot];
        if(_state == STATE_CONNECTED && _srtt != 0 && (slot == 0 || slot > _srtt))
            slot = _srtt;
        // 0 stands for "busy"; otherwise this keeps the time of the first sample that found no
        // work, so idle time is exact to about a second.
        if(_HasWork())
            _idle_since = 0;
        else if(_idle_since == 0)
            _idle_since = _Now();
    }
}

// Slots without a sample are skipped. If all are empty the result is 0xFFFFFFFF, which callers
// must not take for a measured time.
uint32_t MLT_Tunnel::_GetLast10MinMinimalRTT() const
{
    uint32_t least = 0xFFFFFFFFu;
    for(uint32_t v : _min_rtt)
        if(v != 0 && v < least)
            least = v;
    return least;
}
} // namespace jxq
