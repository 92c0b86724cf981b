// The tick: every 100 ms the local addresses are refreshed, a changed external address is
// announced and, while the node is connected, the core's modules and then the subscribers are
// called; every 100th tick posts "CORE_TICK".
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

namespace jxq
{
namespace
{
// Half a tick, so a due tick is noticed soon; a pass that comes too early only refreshes the
// reported network time.
constexpr uint32_t LOOP_SLEEP_MS = 50;
constexpr int64_t TICK_MS = 100;
constexpr uint32_t DISCONNECTED_PROBE_TICKS = 15;
constexpr uint32_t TICK_EVENT_TICKS = 100;
} // namespace

void NetworkServiceCore::SetOnTickCallback(void* object, const rt::__ThisCallMemberFunctionPointer& member)
{
    if(!_tick_subscribers.Add(object, member))
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                rt::String_Ref("[NET]: Tick subscriber refused: ") +
                    (member.Is<TickSubscribers::Signature>() || !object
                         ? "all 16 entries are taken"
                         : "its handler does not take a tick"));
        return;
    }
    // A new subscriber gets its first call at once, on the calling thread, even while the node is
    // disconnected and _Tick calls no subscribers.
    if(object)
        _tick_subscribers.CallOne(object, member, GetTickCount(), GetNetworkTime());
}

void NetworkServiceCore::UnsetOnTickCallback(void* object) { _tick_subscribers.Remove(object); }

void NetworkServiceCore::Awaken()
{
    if(_lsm)
        _lsm->Awaken();
    if(_dht)
        _dht->Awaken();
    if(_mrc)
        _mrc->SyncAll();
}

int64_t NetworkServiceCore::GetNetworkTime() const
{
    int64_t now = _seam.clock->WallMs();
    // The offset counts only once the gossip time is usable: a wall time of 5000 with offset -20
    // gives 4980. Until then this is the plain wall clock, so the value can jump when the offset
    // comes in.
    return _gnt && _gnt->IsUsable() ? now + _gnt->GetOffset() : now;
}

// With no gossip time there is no offset to wait for, so the wall clock counts as stable.
bool NetworkServiceCore::IsNetworkTimeStablized() const { return !_gnt || _gnt->IsStable(); }

bool NetworkServiceCore::SampleNetworkTime(uint32_t peer_time, int32_t round_trip,
                                           const PacketRecvContext& context)
{
    return _gnt && _gnt->OnPeerTimeSample(peer_time, round_trip, context);
}

uint32_t NetworkServiceCore::_Ticking(void*)
{
    _BeginTicking();
    while(!_ticking_thread.stop && !_exit)
    {
        // A false answer from Sleep ends the thread without another pass.
        if(!_seam.clock->Sleep(LOOP_SLEEP_MS, _ticking_thread.stop))
            break;
        _TickPass();
    }
    return 0;
}

void NetworkServiceCore::_BeginTicking()
{
    _tick_counter = 0;
    // Starting from the present time puts the first tick at least 100 ms after the start.
    _last_tick_ms = _seam.clock->MonotonicMs();
}

void NetworkServiceCore::_TickingStep()
{
    // Lets a caller drive the passes itself; without stepped ticking this does nothing.
    if(_stepped_ticking && !_exit)
        _TickPass();
}

void NetworkServiceCore::_TickPass()
{
    if(_gnt)
        _node_desc.SetNetworkTime(_gnt->GetTimeToReportDword());
    int64_t now = _seam.clock->MonotonicMs();
    if(now - _last_tick_ms < TICK_MS)
        return;
    _Tick(_tick_counter);
    // Takes the time read before the tick, so the tick's own duration counts towards the next
    // interval. A long delay leads to one tick, not several to catch up.
    _last_tick_ms = now;
}

void NetworkServiceCore::_Tick(uint32_t tick)
{
    _UpdateLocalAddress(false);
    uint32_t external_ip = GetExternalAddress().IP;
    // Only the IP is compared, not the port. A change to 0 posts no event but still starts a new
    // announcement.
    if(external_ip != _previous_external_ip)
    {
        _previous_external_ip = external_ip;
        if(external_ip)
            CoreEvent(MODULE_NETWORK, NETWORK_LOCATION_CHANGED);
        // Members must learn the new address: every joined swarm announces this node again.
        if(_dht && !IsDataServicePaused())
            _dht->InitiatePeerAnnoucement();
    }
    // Read after the address refresh above, so a disconnect found in this tick already stops the
    // module calls. While disconnected, a forced listing every 15th tick, about 1.5 s, finds
    // returning interfaces without a watcher signal.
    if(GetConnectionState() != NETWORK_DISCONNECTED)
    {
        if(_dht)
            _dht->OnTick(tick);
        if(_lsm)
            _lsm->OnTick(tick);
        if(_gnt)
            _gnt->OnTick(tick);
        if(_mrc)
            _mrc->OnTick(tick);
        if(_api)
            _api->OnTick(tick);
        _tick_subscribers.CallAll(tick, [this] { return GetNetworkTime(); });
    }
    else if(tick % DISCONNECTED_PROBE_TICKS == 0)
        _UpdateLocalAddress(true);
    // Raised after the calls, so the modules see the old number and the event the new one: tick 99
    // posts CORE_TICK with 100.
    uint32_t next = _tick_counter.fetch_add(1) + 1;
    if(next % TICK_EVENT_TICKS == 0)
    {
        static const rt::_JTag tick_tag("tick"), timestamp_tag("timestamp");
        CoreEventWith(MODULE_CORE, CORE_TICK, (tick_tag = next, timestamp_tag = GetNetworkTime()));
    }
}
} // namespace jxq
