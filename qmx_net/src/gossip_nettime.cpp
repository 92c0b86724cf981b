/*
 * Estimates how far the network's time lies from this host's wall clock, from time samples that
 * peers send. Samples are summed per host in shards, so that threads on different processors
 * seldom wait for one another once the estimate is stable. Until then each accepted sample goes to
 * the first shard and may re-average the estimate at once; afterwards OnTick moves it in ever
 * smaller steps. Changes of stage happen with every shard held, and the event for a newly stable
 * estimate is raised after the locks are released.
 */
#include "qmx_net/src/gossip_nettime.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sched.h>

namespace jxq
{
namespace
{
constexpr uint32_t STABLE_SAMPLES = 16;   // a stable estimate adjusts on this many
constexpr uint32_t FIRST_SAMPLES = 4;     // and an unstable one re-averages from this many
constexpr uint32_t BOOTSTRAP_SAMPLES = 3; // make it stable in bootstrap mode
constexpr uint32_t AVERAGED_PEERS = 4;    // unless in bootstrap mode
// The two limits work together: a stable estimate is given up when at least 33 outliers came in
// while no more than 7 peers gave samples that fit.
constexpr int32_t INCONSISTENT_OUTLIERS = 33;
constexpr uint32_t INCONSISTENT_PEERS_MAX = 7;
constexpr int64_t CASTING_OFFSET_MAX = 29999;
constexpr int32_t CASTING_DEVIATION_MAX = 14999;
constexpr int32_t HEAVY_WEIGHT = 10;
// Peers send the low 32 bits of a millisecond clock, which wrap every 2^32 ms, about 49.7 days.
constexpr int64_t HALF_WRAP = int64_t(1) << 31, WRAP = int64_t(1) << 32;

// The peer a sample counts for: its sender's host, whatever port it sent from.
NetworkAddress HostOf(const NetworkAddress& sender)
{
    // The result is the key of the sample table. With the port left in, one host sending from four
    // ports would pass for the four peers an average needs.
    NetworkAddress host = sender;
    if(host.IsIPv6())
        host.v6.Port = 0;
    else
        host.v4.Port = 0;
    return host;
}
} // namespace

// Every shard, taken in one order, so that two holders never wait for each other crosswise.
class GossipNetworkTime::AllShards
{
    std::array<Shard, SHARDS>& _shards;

public:
    explicit AllShards(GossipNetworkTime& gnt) : _shards(gnt._shards)
    {
        for(Shard& shard : _shards)
            shard.lock.lock();
    }
    ~AllShards()
    {
        for(Shard& shard : _shards)
            shard.lock.unlock();
    }
    AllShards(const AllShards&) = delete;
    AllShards& operator=(const AllShards&) = delete;
};

// Reset writes to the core's node description, so the core must be able to give it by the time
// this object is made.
GossipNetworkTime::GossipNetworkTime(NetworkServiceCore* core) : _core(core) { Reset(false); }

int64_t GossipNetworkTime::_WallMs() const { return _core->GetSeam().clock->WallMs(); }

void GossipNetworkTime::_ClearSamples()
{
    for(Shard& shard : _shards)
        shard.samples.clear();
    _peers = 0;
    _outliers = 0;
}

void GossipNetworkTime::Reset(bool genesis)
{
    AllShards hold(*this);
    _ResetHeld(genesis);
}

// The caller holds every shard. This is apart from Reset because _AdjustByCollectedSamples starts
// over with the shards already locked, and locking a std::mutex twice on one thread is not
// allowed.
void GossipNetworkTime::_ResetHeld(bool genesis)
{
    _offset = 0;
    _ClearSamples();
    _deviation = 0;
    // A genesis node has no one to ask: it starts at stage 1 with offset 0 and reports its own
    // clock straight away.
    _stage = genesis ? 1 : 0;
    _casting = genesis;
    _bootstrap = false;
    _core->_GetNodeDesc().SetNetworkTime(0);
}

void GossipNetworkTime::SetBootstrap()
{
    AllShards hold(*this);
    // Bootstrap mode lets a single peer's samples settle the estimate, so it is refused once the
    // estimate is stable. A reset ends it.
    if(!IsStable())
        _bootstrap = true;
}

// Finds the full time whose low 32 bits are value and which lies nearest to around. With around at
// 2^32 + 5 and value at 2^32 - 6, the first guess is almost a whole wrap ahead; value exceeds the
// low part by more than half a wrap, so one wrap is taken off and the result lies 11 ms before
// around.
int64_t GossipNetworkTime::ResolveWrap(uint32_t value, int64_t around)
{
    int64_t t = (around & ~(WRAP - 1)) | int64_t(value);
    int64_t low = around & (WRAP - 1);
    if(low - int64_t(value) > HALF_WRAP)
        t += WRAP;
    else if(int64_t(value) - low > HALF_WRAP)
        t -= WRAP;
    return t;
}

bool GossipNetworkTime::OnPeerTimeSample(uint32_t peer_time, int32_t round_trip_ms,
                                         const PacketRecvContext& context)
{
    if(round_trip_ms < 0)
        return false;
    int64_t now = _WallMs();
    int64_t ours = now + GetOffset();
    // The peer's reading is as old as the way back took, taken as half the round trip: 80 ms adds
    // 40.
    int64_t theirs = ResolveWrap(peer_time, ours) + round_trip_ms / 2;

    // The stage changes only under every shard: stable now, it stays so while this one is held.
    Shard& shard = _shards[uint32_t(std::max(sched_getcpu(), 0)) % SHARDS];
    {
        std::lock_guard<std::mutex> hold(shard.lock);
        if(IsStable())
            return _Take(shard.samples, theirs, ours, now, context);
    }
    Adjusted adjusted = Adjusted::NOTHING;
    {
        // The single shard was released above, as taking them all would otherwise wait for a lock
        // this thread holds.
        AllShards hold(*this);
        Samples& first = _shards[0].samples;
        if(!_Take(first, theirs, ours, now, context))
            return false;
        // Another thread may have made the estimate stable between the two locks. The sample is
        // kept then, but the adjustment is left to the tick.
        if(!IsStable())
        {
            _peers = uint32_t(first.size());
            adjusted = _AdjustByCollectedSamples();
        }
    }
    _Announce(adjusted);
    return true;
}

// The caller holds the shard that owns samples. A sample is judged by its distance from our
// network time, but stored as its distance from the wall clock, so sums stay comparable when the
// offset moves. One masked packet makes the peer heavy until the samples are cleared.
bool GossipNetworkTime::_Take(Samples& samples, int64_t theirs, int64_t ours, int64_t now,
                              const PacketRecvContext& context)
{
    int64_t limit = IsStable() ? OUTLIER_STABLE_MS : OUTLIER_UNSTABLE_MS;
    if(std::llabs(theirs - ours) > limit)
    {
        // Holders of different shards may count outliers at the same time, hence the atomic
        // addition.
        _outliers.fetch_add(1, std::memory_order_relaxed);
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref("Outlier Sampled: ") +
                                                      (long long)(theirs - now) + " from " +
                                                      tos(context.sender));
        return false;
    }
    Sample& s = samples[HostOf(context.sender)];
    s.heavy = s.heavy || (context.flags & PRF_MASKED_BY_SENDER);
    s.sum += theirs - now;
    s.count++;
    return true;
}

void GossipNetworkTime::OnTick(uint32_t tick)
{
    if(tick % ADJUST_TICKS)
        return;
    Adjusted adjusted;
    {
        AllShards hold(*this);
        adjusted = _AdjustByCollectedSamples();
    }
    _Announce(adjusted);
}

void GossipNetworkTime::_Announce(Adjusted adjusted)
{
    if(adjusted == Adjusted::STABLIZED)
        CoreEvent(MODULE_NETWORK, NETWORK_TIME_STABLIZED);
}

// The caller holds every shard. Too few peers or samples change nothing and keep what was
// collected for the next try.
GossipNetworkTime::Adjusted GossipNetworkTime::_AdjustByCollectedSamples()
{
    // One peer's samples may lie in several shards: their sums are added up first.
    const Samples* samples = &_shards[0].samples;
    Samples merged;
    if(std::any_of(_shards.begin() + 1, _shards.end(), [](const Shard& s) { return !s.samples.empty(); }))
    {
        for(const Shard& shard : _shards)
            for(const auto& [peer, s] : shard.samples)
            {
                Sample& m = merged[peer];
                m.sum += s.sum;
                m.count += s.count;
                m.heavy = m.heavy || s.heavy;
            }
        samples = &merged;
    }
    const size_t peers = samples->size();
    if(!peers || (peers < AVERAGED_PEERS && !_bootstrap))
        return Adjusted::NOTHING;
    int64_t weights = 0, weighted_means = 0;
    uint64_t count = 0;
    for(const auto& [peer, s] : *samples)
    {
        weights += s.heavy ? HEAVY_WEIGHT : 1;
        count += s.count;
        // Each peer counts by its own mean, so sending more samples gains it no weight. A heavy
        // peer at 20 ms and a light one at 130 ms give (200 + 130) / 11 = 30.
        weighted_means += s.heavy ? HEAVY_WEIGHT * s.sum / s.count : s.sum / s.count;
    }
    bool stable = IsStable();
    if(count < (stable ? STABLE_SAMPLES : FIRST_SAMPLES))
        return Adjusted::NOTHING;
    int64_t mean = weighted_means / weights;
    double spread = 0;
    for(const auto& [peer, s] : *samples)
    {
        double d = double(s.sum / s.count - mean);
        spread += (s.heavy ? HEAVY_WEIGHT : 1) * d * d;
    }
    // This is the weighted standard deviation; the added half makes the later cast to an integer
    // round. In the example above, (10 * 100 + 10000) / 11 = 1000, whose root 31.6 becomes 32.
    double deviation = std::sqrt(spread / double(weights)) + 0.5;

    if(stable)
    {
        if(_outliers >= INCONSISTENT_OUTLIERS && peers <= INCONSISTENT_PEERS_MAX)
        {
            // The samples are distrusted, their mean too: the estimate starts over from our clock.
            _ResetHeld(false);
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                    rt::String_Ref(
                        "[GNT]: Network time significant inconsistency detected, resolving network again"));
            return Adjusted::NOTHING;
        }
        int32_t stage = GetStage();
        int64_t offset = GetOffset();
        // The offset closes only one stage-th of the gap: at stage 4, from 100 towards a mean of
        // 180, it moves to 120. The stage then grows by half, up to STAGE_MAX, so later samples
        // sway the estimate less.
        _offset = offset + (mean - offset) / stage;
        _deviation = GetDeviation() + int32_t((deviation - GetDeviation()) / stage);
        _ClearSamples();
        if(stage < STAGE_MAX)
            _stage = std::min(stage + stage / 2, STAGE_MAX);
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[GNT]: Network time adjusted D/V=") +
                                                       (long long)GetOffset() + "/" + GetDeviation() +
                                                       " S=" + GetStage());
        return Adjusted::NOTHING;
    }
    // While unstable, the mean replaces the offset outright and the samples are kept, so each new
    // one refines the same average. In bootstrap mode the four samples needed to get here already
    // make it stable.
    _offset = mean;
    _deviation = int32_t(deviation);
    if(count < STABLE_SAMPLES && !(_bootstrap && count >= BOOTSTRAP_SAMPLES))
        return Adjusted::NOTHING;
    _stage = 2;
    _ClearSamples();
    // A node whose clock is 30 s or more off, or whose peers disagree too widely, uses the
    // estimate but does not report its time. Later adjustments leave this choice alone; a reset
    // clears it.
    _casting = std::llabs(mean) <= CASTING_OFFSET_MAX && GetDeviation() <= CASTING_DEVIATION_MAX;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref("[GNT]: Network time stablized D/V=") +
                                                  (long long)mean + "/" + GetDeviation() +
                                                  (IsCasting() ? " and start casting" : " but muted"));
    return Adjusted::STABLIZED;
}

uint32_t GossipNetworkTime::GetTimeToReportDword() const
{
    if(!IsCasting())
        return 0;
    // Only half the offset is added, so the report lies midway between our clock and the estimate:
    // an offset of 200 adds 100. Zero means not casting, so a value that wraps to 0 is sent as 1.
    uint32_t value = uint32_t(_WallMs() + GetOffset() / 2);
    return value <= 1 ? 1 : value;
}

void GossipNetworkTime::GetState(NetworkState_GNT& state) const
{
    // The offset is read once, so that NetworkTime and Offset agree even if an adjustment runs
    // meanwhile. No lock is held, and the flags may be from a moment later.
    int64_t offset = GetOffset();
    state.NetworkTime = _WallMs() + offset;
    state.Offset = offset;
    state.Usable = IsUsable();
    state.Stable = IsStable();
    state.Casting = IsCasting();
}
} // namespace jxq
