/*
 * Holds relay swarms in two maps, one by address and one by the rolling keys that packets carry.
 * Get by address makes a swarm, starts its replay, then enters it in both maps; Get by key serves
 * incoming packets. OnTick once per 600 ticks drops surplus swarms and, when due, recomputes the
 * keys, then ticks the swarms. Methods call one another while holding the lock, so it has to stay
 * recursive.
 */
#include "qmx_net/src/mrc/mrc_ext_swarms.h"

#include "Nubo/core/os/crc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
// The largest 48-bit value, so a replay from 0 covers every time of that width.
constexpr int64_t REPLAY_TO = (int64_t(1) << 48) - 1;
} // namespace

size_t MrcExtMessageRelaySwarms::AddressHash::operator()(const DhtAddress& a) const
{
    return size_t(os::crc64(a.Bytes, DhtAddress::LEN, 0));
}

MrcExtMessageRelaySwarms::MrcExtMessageRelaySwarms(NetworkServiceCore& core,
                                                   MrcMessageRelaySwarm::MessageCallback on_message,
                                                   MrcRelayHost* host)
    : _core(core), _on_message(std::move(on_message)), _host(host)
{
}

MrcExtMessageRelaySwarms::~MrcExtMessageRelaySwarms()
{
    Clear();
    os::CriticalSection::Holder hold(_lock);
    // Clear empties the address map only; the key map has references of its own, which are
    // released here.
    _keys.clear();
}

void MrcExtMessageRelaySwarms::ComputeKeys(const DhtAddress& swarm, int64_t network_ms,
                                           uint64_t keys[MrcMessageRelaySwarm::KEYS])
{
    const int64_t epoch = network_ms / EPOCH_MS;
    uint8_t bytes[DhtAddress::LEN + 8];
    std::memcpy(bytes, swarm.Bytes, DhtAddress::LEN);
    for(int32_t i = 0; i < int32_t(MrcMessageRelaySwarm::KEYS); i++)
    {
        // With five keys, a network time of 1 234 567 ms is epoch 2 and gives x from 0 to 4; the
        // middle key, keys[2], belongs to the current epoch.
        const int64_t x = epoch + i - int32_t(MrcMessageRelaySwarm::KEYS / 2);
        std::memcpy(bytes + DhtAddress::LEN, &x, 8);
        keys[i] = os::crc64(bytes, sizeof(bytes), 0);
    }
}

MrcExtMessageRelaySwarms::SwarmRef MrcExtMessageRelaySwarms::Get(uint64_t key)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _keys.find(key);
    return found == _keys.end() ? SwarmRef() : found->second;
}

MrcExtMessageRelaySwarms::SwarmRef MrcExtMessageRelaySwarms::Get(const DhtAddress& address, bool create)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _swarms.find(address);
    if(found != _swarms.end())
        return found->second;
    if(!create)
        return {};
    SwarmBroadcast* smb = _core._GetSwarmBroadcast();
    // Without a swarm broadcast the id is 0 and the swarm is made all the same.
    const uint32_t id = smb ? smb->_Join(address, nullptr, TARGET_PEERS, rt::String_Ref()) : 0;
    auto swarm = std::make_shared<MrcMessageRelaySwarm>(_core, _on_message, _host);
    swarm->Init(id, _factory, false); // a swarm that cannot store is kept all the same
    // With a stepped seam the whole replay runs inside this call, under the lock and before either
    // map knows the swarm.
    _StartReplay(swarm);
    _swarms.emplace(address, swarm);
    _Refresh_CPIDs(_core.GetNetworkTime(), swarm);
    return swarm;
}

void MrcExtMessageRelaySwarms::_StartReplay(const SwarmRef& swarm)
{
    if(_core.GetSeam().stepped_ticking)
    {
        swarm->Replay(0, REPLAY_TO, MrcRecvContext::SOURCE_NEW_SWARM);
        return;
    }
    // The lambda copies the shared reference, so the swarm outlives a Remove that happens during
    // the replay.
    os::Thread::YieldRun([swarm] { swarm->Replay(0, REPLAY_TO, MrcRecvContext::SOURCE_NEW_SWARM); });
}

void MrcExtMessageRelaySwarms::_DropKeys(const MrcMessageRelaySwarm& swarm)
{
    for(uint32_t i = 0; i < MrcMessageRelaySwarm::KEYS; i++)
    {
        auto found = _keys.find(swarm.GetKeys()[i]);
        // Another swarm may have taken over an equal key, since a refresh overwrites entries; only
        // entries that still point to this swarm are erased.
        if(found != _keys.end() && found->second.get() == &swarm)
            _keys.erase(found);
    }
}

void MrcExtMessageRelaySwarms::_Refresh_CPIDs(int64_t network_ms, const SwarmRef& swarm)
{
    os::CriticalSection::Holder hold(_lock);
    // Has to come before SetKeys: _DropKeys reads the old keys from the swarm, and once they are
    // replaced their entries could no longer be found.
    _DropKeys(*swarm);
    uint64_t keys[MrcMessageRelaySwarm::KEYS];
    ComputeKeys(swarm->GetAddress(), network_ms, keys);
    swarm->SetKeys(keys);
    for(uint64_t key : keys)
        _keys[key] = swarm;
}

void MrcExtMessageRelaySwarms::_Refresh_All_CPIDs(int64_t network_ms)
{
    os::CriticalSection::Holder hold(_lock);
    // Also lets go of entries whose swarm has already left the address map, which the loop below
    // would not reach.
    _keys.clear();
    for(auto& [address, swarm] : _swarms)
        _Refresh_CPIDs(network_ms, swarm);
}

bool MrcExtMessageRelaySwarms::Remove(const DhtAddress& address)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _swarms.find(address);
    if(found == _swarms.end())
        return false;
    // A reference of its own keeps the swarm valid for _DropKeys after the map entry is erased.
    SwarmRef swarm = found->second;
    swarm->Term();
    _swarms.erase(found);
    _DropKeys(*swarm);
    return true;
}

bool MrcExtMessageRelaySwarms::Active(const DhtAddress& address)
{
    os::CriticalSection::Holder hold(_lock);
    return _swarms.count(address) > 0;
}

void MrcExtMessageRelaySwarms::Clear()
{
    os::CriticalSection::Holder hold(_lock);
    for(auto& [address, swarm] : _swarms)
        swarm->Term();
    _swarms.clear();
}

void MrcExtMessageRelaySwarms::ForEach(const std::function<void(const SwarmRef&)>& visit)
{
    // Visiting a copy lets the callback add or remove swarms without invalidating the iteration,
    // and keeps each swarm alive until the loop ends.
    std::vector<SwarmRef> swarms;
    {
        os::CriticalSection::Holder hold(_lock);
        for(auto& [address, swarm] : _swarms)
            swarms.push_back(swarm);
    }
    for(const SwarmRef& swarm : swarms)
        visit(swarm);
}

void MrcExtMessageRelaySwarms::Dump(std::vector<DhtAddress>& swarms)
{
    ForEach([&](const SwarmRef& swarm) { swarms.push_back(swarm->GetAddress()); });
}

void MrcExtMessageRelaySwarms::DetachIdleSwarms()
{
    os::CriticalSection::Holder hold(_lock);
    if(_swarms.size() <= HELD_MAX)
        return;
    std::vector<SwarmRef> by_activity;
    for(auto& [address, swarm] : _swarms)
        by_activity.push_back(swarm);
    // Latest message first, so the tail from index HELD_MAX on is the idlest: with 18 held,
    // entries 16 and 17 are removed. The vector's references keep the addresses valid while Remove
    // changes the map.
    std::stable_sort(by_activity.begin(), by_activity.end(),
                     [](const SwarmRef& a, const SwarmRef& b)
                     { return a->GetLastMessageTime() > b->GetLastMessageTime(); });
    for(size_t i = HELD_MAX; i < by_activity.size(); i++)
        Remove(by_activity[i]->GetAddress());
}

void MrcExtMessageRelaySwarms::OnTick(uint32_t tick)
{
    if(tick % MINUTE_TICKS == 0)
    {
        // Runs before the refresh so that no keys are computed for swarms about to be dropped.
        DetachIdleSwarms();
        const int64_t wall = _core.GetSeam().clock->WallMs();
        if(_last_refresh == 0 || wall - _last_refresh > EPOCH_MS)
        {
            _Refresh_All_CPIDs(_core.GetNetworkTime());
            _last_refresh = wall;
        }
    }
    ForEach([tick](const SwarmRef& swarm) { swarm->OnTick(tick); });
}

void MrcExtMessageRelaySwarms::SyncAll()
{
    // Rekeys at once but leaves _last_refresh alone, so the schedule in OnTick does not shift.
    _Refresh_All_CPIDs(_core.GetNetworkTime());
    ForEach([](const SwarmRef& swarm) { swarm->SyncAll(); });
}
} // namespace jxq
