// LAN discovery's periodic work: tokens, pings and drops, the published list, Get broadcasts and
// probes.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t TOKEN_TICKS = 20;
// Help is asked for at ticks 10, 40, 70 and so on.
constexpr uint32_t DHT_HELP_TICKS = 30, DHT_HELP_PHASE = 10;
constexpr uint32_t PING_SILENCE_TICKS = 150;
// Latency is in units of 100 ms: a peer at 200 ms is allowed 100 ticks of silence, and from one
// second up it stays at 500.
constexpr float LATENCY_CAP = 10, LATENCY_TICKS = 50;
constexpr uint32_t DROP_GRACE_TICKS = 31;
constexpr uint32_t GET_PERIOD_TICKS = 300;
} // namespace

bool LocalSwarm::Trigger::Fire(uint32_t tick)
{
    // With period 300 and phase 0, tick 650 gives q = 2 and r = 50: it fires if next is 2 or less
    // and sets next to 3. Comparing with >= means that a skipped tick loses nothing.
    uint32_t q = tick / period, r = tick % period;
    if(q >= next && r >= phase)
    {
        next = q + 1;
        return true;
    }
    if(q + 1 < next)
        next = q; // the period grew: fire at the next boundary
    return false;
}

void LocalSwarm::OnTick(uint32_t tick)
{
    // _TakePingReply stamps peers with this tick.
    _latest_tick = tick;
    _BindWhenDue();
    if(tick % TOKEN_TICKS == 0)
    {
        // The old token is kept first, so that replies still under way are accepted.
        _previous_token = _token.load();
        _token = _core->GetSeam().random->Next();
    }
    if(tick % DHT_HELP_TICKS == DHT_HELP_PHASE)
        _HelpDhtBootstrap(nullptr);

    // Decided under the lock, carried out after its release.
    bool broadcast = false, probe = false;
    {
        os::CriticalSection::Holder hold(_lock);
        // Comes first because it recounts _internal_peers and _some_external, which are used
        // below.
        _WalkTable(tick);
        if(_get_trigger.Fire(tick))
        {
            // 300 ticks without internal peers, 1200 with three.
            _get_trigger.period = GET_PERIOD_TICKS * (_internal_peers + 1);
            _get_trigger.phase = 0;
            broadcast = true;
        }
        // Fire stands last: while another condition fails, the trigger is not used up.
        probe = _core->GetConnectionState() == NETWORK_INTRANET && !_some_external &&
                _core->GetUPnPExternalAddress().IP && _probe_trigger.Fire(tick);
    }
    if(broadcast)
        _BroadcastPacketGet(false);
    if(probe)
        _Probe();
}

void LocalSwarm::_WalkTable(uint32_t tick)
{
    _internal_peers = 0;
    _some_external = false;
    size_t kept = 0, before = _table.size();
    for(size_t i = 0; i < before; i++)
    {
        Node& n = _table[i];
        uint32_t silence = tick - n.LastSeenTick;
        // The signed difference stays right when the tick counter wraps.
        if(int32_t(n.LastPingTick - n.LastSeenTick) > 0) // a ping is unanswered
        {
            // Silence counts from the last answer, not from the ping. At latency 4 the allowance
            // is 200 ticks: the peer is pinged again at each tick from 201 to 231 and dropped at
            // 232.
            float allowed = std::min(n.Latency, LATENCY_CAP) * LATENCY_TICKS;
            if(float(silence) > allowed + DROP_GRACE_TICKS)
                continue;
            if(float(silence) > allowed)
                _SendPing(n.Address, n.External);
        }
        else if(silence > PING_SILENCE_TICKS)
        {
            // External is 1 for external peers, the value of FLAG_WANTS_REPLY, so their ping also
            // asks for a GetReply; our broadcasts do not reach them.
            _SendPing(n.Address, n.External);
            n.LastPingTick = tick;
        }
        if(n.External)
            _some_external = true;
        else
            _internal_peers++;
        // Kept nodes move down over dropped ones in their old order; the resize below cuts off the
        // rest.
        if(kept != i)
            _table[kept] = n;
        kept++;
    }
    _table.resize(kept);
    _peer_count = uint32_t(kept);
    if(kept != before)
    {
        _changed = true;
        CoreEvent(MODULE_NETWORK, NETWORK_LOCAL_SWARM_CHANGED);
        if(kept == 0)
            CoreEvent(MODULE_NETWORK, NETWORK_CONNECTIVITY_CHANGED);
    }
    // Also set by _TakePingReply, so new peers are published here too.
    if(_changed)
        _Publish();
}
} // namespace jxq
