#include "qmx_net/src/gossip_nettime.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

#include <cmath>
#include <cstdlib>

namespace jxq
{
namespace
{
constexpr uint32_t STABLE_SAMPLES = 16;   // a stable estimate adjusts on this many
constexpr uint32_t FIRST_SAMPLES = 4;     // and an unstable one re-averages from this many
constexpr uint32_t BOOTSTRAP_SAMPLES = 3; // make it stable in bootstrap mode
constexpr uint32_t AVERAGED_PEERS = 4;    // unless in bootstrap mode
constexpr int32_t INCONSISTENT_OUTLIERS = 33;
constexpr uint32_t INCONSISTENT_PEERS_MAX = 7;
constexpr int64_t CASTING_OFFSET_MAX = 29999;
constexpr int32_t CASTING_DEVIATION_MAX = 14999;
constexpr int32_t HEAVY_WEIGHT = 10;
constexpr int64_t HALF_WRAP = int64_t(1) << 31, WRAP = int64_t(1) << 32;
} // namespace

GossipNetworkTime::GossipNetworkTime(NetworkServiceCore* core) : _core(core) { Reset(false); }

int64_t GossipNetworkTime::_WallMs() const { return _core->GetSeam().clock->WallMs(); }

void GossipNetworkTime::_ClearSamples()
{
    _samples.clear();
    _peers = 0;
    _outliers = 0;
}

void GossipNetworkTime::Reset(bool genesis)
{
    os::CriticalSection::Holder hold(_lock);
    _offset = 0;
    _ClearSamples();
    _deviation = 0;
    _stage = genesis ? 1 : 0;
    _casting = genesis;
    _bootstrap = false;
    _core->_GetNodeDesc().SetNetworkTime(0);
}

void GossipNetworkTime::SetBootstrap()
{
    os::CriticalSection::Holder hold(_lock);
    if(!IsStable())
        _bootstrap = true;
}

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
    int64_t theirs = ResolveWrap(peer_time, ours) + round_trip_ms / 2;

    os::CriticalSection::Holder hold(_lock);
    int64_t limit = IsStable() ? OUTLIER_STABLE_MS : OUTLIER_UNSTABLE_MS;
    if(std::llabs(theirs - ours) > limit)
    {
        _outliers++;
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref("Outlier Sampled: ") +
                                                      (long long)(theirs - now) + " from " +
                                                      tos::ip(context.sender));
        return false;
    }
    Sample& s = _samples[context.sender];
    s.heavy = s.heavy || (context.flags & PRF_MASKED_BY_SENDER);
    s.sum += theirs - now;
    s.count++;
    _peers = uint32_t(_samples.size());
    if(!IsStable())
        _AdjustByCollectedSamples();
    return true;
}

void GossipNetworkTime::OnTick(uint32_t tick)
{
    if(tick % ADJUST_TICKS)
        return;
    os::CriticalSection::Holder hold(_lock);
    _AdjustByCollectedSamples();
}

void GossipNetworkTime::_AdjustByCollectedSamples()
{
    if(_samples.empty() || (_samples.size() < AVERAGED_PEERS && !_bootstrap))
        return;
    int64_t weights = 0, weighted_means = 0;
    uint64_t count = 0;
    for(const auto& [peer, s] : _samples)
    {
        int64_t w = s.heavy ? HEAVY_WEIGHT : 1;
        weights += w;
        count += s.count;
        weighted_means += s.heavy ? HEAVY_WEIGHT * s.sum / s.count : s.sum / s.count;
    }
    bool stable = IsStable();
    if(count < (stable ? STABLE_SAMPLES : FIRST_SAMPLES))
        return;
    int64_t mean = weighted_means / weights;
    double spread = 0;
    for(const auto& [peer, s] : _samples)
    {
        double d = double(s.sum / s.count - mean);
        spread += (s.heavy ? HEAVY_WEIGHT : 1) * d * d;
    }
    double deviation = std::sqrt(spread / double(weights)) + 0.5;

    if(stable)
    {
        if(_outliers >= INCONSISTENT_OUTLIERS && _samples.size() <= INCONSISTENT_PEERS_MAX)
        {
            Reset(false);
            _offset = mean;
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                    rt::String_Ref(
                        "[GNT]: Network time significant inconsistency detected, resolving network again"));
            return;
        }
        int32_t stage = GetStage();
        int64_t offset = GetOffset();
        _offset = offset + (mean - offset) / stage;
        _deviation += int32_t((deviation - _deviation) / stage);
        _ClearSamples();
        if(stage < STAGE_MAX)
            _stage = std::min(stage + stage / 2, STAGE_MAX);
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[GNT]: Network time adjusted D/V=") +
                                                       (long long)GetOffset() + "/" + _deviation +
                                                       " S=" + GetStage());
        return;
    }
    _offset = mean;
    _deviation = int32_t(deviation);
    if(count < STABLE_SAMPLES && !(_bootstrap && count >= BOOTSTRAP_SAMPLES))
        return;
    _stage = 2;
    _ClearSamples();
    _casting = std::llabs(mean) <= CASTING_OFFSET_MAX && _deviation <= CASTING_DEVIATION_MAX;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref("[GNT]: Network time stablized D/V=") +
                                                  (long long)mean + "/" + _deviation +
                                                  (IsCasting() ? " and start casting" : " but muted"));
    CoreEvent(MODULE_NETWORK, NETWORK_TIME_STABLIZED);
}

uint32_t GossipNetworkTime::GetTimeToReportDword() const
{
    if(!IsCasting())
        return 0;
    uint32_t value = uint32_t(_WallMs() + GetOffset() / 2);
    return value <= 1 ? 1 : value;
}

int32_t GossipNetworkTime::GetDeviation() const
{
    os::CriticalSection::Holder hold(_lock);
    return _deviation;
}

void GossipNetworkTime::GetState(NetworkState_GNT& state) const
{
    int64_t offset = GetOffset();
    state.NetworkTime = _WallMs() + offset;
    state.Offset = offset;
    state.Usable = IsUsable();
    state.Stable = IsStable();
    state.Casting = IsCasting();
}
} // namespace jxq
