// The main relay swarm's side of fast sync: its hash queries, lists and pulls, the cache file and
// the pulls from fast peers once the walk has finished.
#include "qmx_net/src/mrc/mrc_fast_sync_cache.h"
#include "qmx_net/src/mrc/mrc_message_relay_cloud.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/mrc/mrc_swarm_cloud_side.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/netsvc_core.h"

#include <cstring>

namespace jxq
{
namespace
{
using namespace MrcSwarmPacket;

// Restarts the packet with its kind and sub-operation, so that a body appended afterwards begins
// at offset 2, as the offsets in _OnHashList and IsValidPacketSize expect.
void _Begin(Packet& packet, uint8_t op)
{
    packet.Reset();
    uint8_t* p = packet.Append(2);
    p[0] = KIND;
    p[1] = op;
}

std::string _CacheFolder(const NetworkServiceCore& core)
{
    const rt::String& path = core.GetCachePath();
    return std::string(path.Begin(), path.GetLength());
}
} // namespace

void MrcMessageRelaySwarm::_InitFastSyncFlags()
{
    if(_extended)
        return;
    os::CriticalSection::Holder hold(_lock);
    // The loaded flags only say which hours came from the cloud. MarkCompleteByCounts has to
    // follow to turn them into complete hours, and it marks nothing while all message counts are
    // zero.
    _hours.SetCloudFlags(MrcFastSyncCache::Load(_CacheFolder(_core), _hours.GetStartHour()));
    _hours.MarkCompleteByCounts();
}

void MrcMessageRelaySwarm::SaveCloudFlags()
{
    // The start hour goes along with the flags because each bit is an index relative to it.
    MrcFastSyncCache::Write(_CacheFolder(_core), _hours.GetStartHour(), _hours.GetCloudFlags());
}

void MrcMessageRelaySwarm::CloudLoad(int64_t from, int64_t to)
{
    if(_cloud)
        _cloud->Load(from, to);
}

bool MrcMessageRelaySwarm::HasCloud() { return _cloud && !_cloud_side->GetRepoUrl().empty(); }

bool MrcMessageRelaySwarm::IsCloudDone() { return _cloud && _cloud->IsDownloadComplete(); }

void MrcMessageRelaySwarm::TryFastModeSync(bool force)
{
    if(_extended || !_running)
        return;
    os::CriticalSection::Holder hold(_lock);
    _fast_sync.Try(force);
}

void MrcMessageRelaySwarm::SyncAll()
{
    // The status report comes before the check, so an extended or stopped swarm still sends it and
    // only the restart of the walk is left out.
    ReportStatus();
    if(_extended || !_running)
        return;
    os::CriticalSection::Holder hold(_lock);
    _fast_sync.Restart();
}

MrcMessageRelaySwarm::FastSyncState MrcMessageRelaySwarm::GetFastSyncState() const
{
    // One hold of the lock covers all four values, so they describe the same moment of the walk.
    os::CriticalSection::Holder hold(_lock);
    return {_fast_sync.GetState(), _fast_sync.IsRunning(), _fast_sync.GetCursor(),
            _fast_sync.GetLowerBound()};
}

void MrcMessageRelaySwarm::FastSyncHashQuery(const NetworkAddress* to, int64_t from, int64_t until,
                                             uint8_t maximum)
{
    // The range runs back in time: from is the newer end, so 5000 to 2000 is sent and 2000 to 5000
    // is dropped.
    if(from < until)
        return;
    SendPacket packet;
    _Begin(packet, HASH_QUERY);
    const int16_t most = maximum;
    packet.Append(&from, 8);
    packet.Append(&until, 8);
    packet.Append(&most, 2);
    if(to)
        _Send(packet, *to);
    else
        _Broadcast(packet, nullptr);
}

void MrcMessageRelaySwarm::_OnHashList(const uint8_t* p, const NetworkAddress& sender)
{
    if(_extended)
        return;
    // The packet must have passed IsValidPacketSize, which ensures that count is not negative and
    // that all ids are present. The newest time at offset 2 is not read.
    int64_t oldest;
    int16_t count;
    std::memcpy(&oldest, p + 10, 8);
    std::memcpy(&count, p + 18, 2);
    bool moved;
    {
        // The lock covers only the walk's own state; the pull goes out after it is released.
        os::CriticalSection::Holder hold(_lock);
        moved = _fast_sync.OnHashList(sender, oldest, uint32_t(count));
    }
    if(!moved)
        return;
    std::vector<uint64_t> ids(static_cast<size_t>(count));
    std::memcpy(ids.data(), p + 20, 8 * ids.size());
    FastSyncPullEx(&sender, ids.data(), count);
}

void MrcMessageRelaySwarm::FastSyncPullEx(const NetworkAddress* from, const uint64_t* ids, int16_t count)
{
    if(count < 1)
        return;
    SendPacket packet;
    _Begin(packet, PULL);
    // The count's place is reserved ahead of the ids, since the number is known only after stored
    // messages have been skipped.
    uint8_t* counted = packet.Append(2);
    int16_t pulled = 0;
    for(int16_t i = 0; i < count; i++)
    {
        if(_store.Get(ids[i], false))
            continue;
        // Noting the id as missing lets _PullFromFastPeer ask for it again later.
        _store.InsertMissing(&ids[i], 1);
        packet.Append(&ids[i], 8);
        pulled++;
    }
    if(pulled == 0)
        return;
    std::memcpy(counted, &pulled, 2);
    if(from)
        _Send(packet, *from);
    else
        _Broadcast(packet, nullptr);
}

void MrcMessageRelaySwarm::_PullFromFastPeer()
{
    const int64_t now = _store.GetNow();
    std::vector<NetworkAddress> peers;
    {
        os::CriticalSection::Holder hold(_lock);
        _fast_sync.GetPeers().GetFastPeer(peers, now);
    }
    if(peers.empty())
        return;
    std::vector<uint64_t> due;
    _store.SearchMissing(due);
    if(due.empty())
        return;
    // The clock picks the peer, which spreads repeated pulls: with 3 peers, a time of 1000007
    // gives index 2.
    const NetworkAddress& peer = peers[size_t(uint64_t(now) % peers.size())];
    FastSyncPullEx(&peer, due.data(), int16_t(due.size()));
}
} // namespace jxq
