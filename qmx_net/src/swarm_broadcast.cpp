#include "qmx_net/src/swarm_broadcast.h"

#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t SHORTEST_PACKET = SwarmBroadcast::HEADER_SIZE + 1;
constexpr uint32_t MASK_FLAGS = PSF_MASKED | PSF_PLAIN_AND_MASKED;
using Scratch = PacketBuf<NetworkServiceCore::DATAGRAM_MAX, 32>;
} // namespace

size_t SwarmBroadcast::AddressHash::operator()(const DhtAddress& a) const
{
    uint64_t h;
    std::memcpy(&h, a.Bytes, sizeof(h));
    return size_t(h);
}

SwarmBroadcast::SwarmSlot& SwarmBroadcast::SwarmIdMap::GetAddressSlot(uint32_t id)
{
    if(slots.size() <= id)
        slots.resize(size_t(id) + 1);
    return slots[id];
}

const SwarmBroadcast::SwarmSlot* SwarmBroadcast::SwarmIdMap::Find(uint32_t id) const
{
    return id && id < slots.size() && slots[id].InUse() ? &slots[id] : nullptr;
}

SwarmBroadcast::SwarmBroadcast(NetworkServiceCore* core) : _core(core)
{
    _core->SetPacketOnRecvCallBack(KIND, this, &SwarmBroadcast::_OnRecv);
}

uint32_t SwarmBroadcast::Join(const DhtAddress& swarm, uint32_t wanted_peers, const rt::String_Ref& name)
{
    return _Join(swarm, nullptr, wanted_peers, name);
}

uint32_t SwarmBroadcast::JoinPrivate(const DhtAddress& swarm, const DhtAddress& private_address,
                                     uint32_t wanted_peers, const DhtAddress* extra)
{
    return _Join(swarm, &private_address, wanted_peers, {}, extra);
}

uint32_t SwarmBroadcast::_Join(const DhtAddress& swarm, const DhtAddress* private_address,
                               uint32_t wanted_peers, const rt::String_Ref& /*name*/, const DhtAddress* extra)
{
    os::ThreadSafeMutable<SwarmIdMap>::Updater update(_table);
    SwarmIdMap* table = update._Clone();
    if(!table)
        return 0;
    auto known = table->ids.find(swarm);
    if(known != table->ids.end())
    {
        SwarmSlot& slot = table->GetAddressSlot(known->second);
        bool same_kind =
            private_address ? slot.Private && slot.PrivateAddress == *private_address : !slot.Private;
        if(slot.InUse() && same_kind)
        {
            slot.References++;
            return known->second;
        }
    }
    // With the DHT the id is its new join-swarm transaction's; a DHT that cannot start the join
    // gives 0 and changes nothing. The DHT takes a swarm node file where a name is given here, so
    // the name goes to neither.
    uint32_t id = 1;
    if(MainlineDHT* dht = _core->GetDHT())
    {
        id = private_address ? dht->StartJoinPrivateSwarm(swarm, *private_address, wanted_peers, extra)
                             : dht->StartJoinSwarm(swarm, wanted_peers);
        if(!id)
        {
            update.Revert();
            return 0;
        }
    }
    else
        while(id < table->slots.size() && table->slots[id].InUse())
            id++;
    SwarmSlot& slot = table->GetAddressSlot(id);
    slot = SwarmSlot{swarm, private_address != nullptr, private_address ? *private_address : DhtAddress{}, 1};
    table->ids.emplace(swarm, id); // an address already mapped keeps its first id
    return id;
}

void SwarmBroadcast::Leave(uint32_t swarm_id)
{
    os::ThreadSafeMutable<SwarmIdMap>::Updater update(_table);
    if(!update._ConstObject().Find(swarm_id))
        return update.Revert();
    SwarmIdMap* table = update._Clone();
    if(!table)
        return;
    SwarmSlot& slot = table->slots[swarm_id];
    if(--slot.References > 0)
        return;
    slot.References = 0;
    auto mapped = table->ids.find(slot.Address);
    if(mapped != table->ids.end() && mapped->second == swarm_id)
        table->ids.erase(mapped);
    if(MainlineDHT* dht = _core->GetDHT())
        dht->StopJoinSwarm(swarm_id);
}

uint32_t SwarmBroadcast::GetSwarmIdFromAddress(const DhtAddress& swarm) const
{
    os::ThreadSafeMutable<SwarmIdMap>::Snapshot table(_table);
    auto it = table->ids.find(swarm);
    return it == table->ids.end() ? 0 : it->second;
}

bool SwarmBroadcast::GetAddressFromSwarmId(uint32_t swarm_id, DhtAddress& swarm) const
{
    os::ThreadSafeMutable<SwarmIdMap>::Snapshot table(_table);
    const SwarmSlot* slot = table->Find(swarm_id);
    if(slot)
        swarm = slot->Address;
    return slot != nullptr;
}

uint32_t SwarmBroadcast::GetDefaultSwarmId() const
{
    os::ThreadSafeMutable<SwarmIdMap>::Snapshot table(_table);
    for(uint32_t id = 1; id < table->slots.size(); id++)
        if(table->slots[id].InUse())
            return id;
    return 0;
}

void SwarmBroadcast::GetSwarmAddresses(std::vector<DhtAddress>& swarms) const
{
    swarms.clear();
    os::ThreadSafeMutable<SwarmIdMap>::Snapshot table(_table);
    for(const SwarmSlot& slot : table->slots)
        if(slot.InUse())
            swarms.push_back(slot.Address);
}

uint32_t SwarmBroadcast::GetActiveDegree(uint32_t swarm_id) const
{
    const MainlineDHT* dht = _core->GetDHT();
    const uint32_t swarm_peers = dht ? dht->GetSwarmPeers(swarm_id).forward_count : 0;
    const LocalSwarm* lan = _core->_GetLocalSwarm();
    const LocalSwarm::PeerList* peers = lan ? lan->GetPeerList() : nullptr;
    return swarm_peers + (peers ? peers->Count : 0);
}

uint32_t SwarmBroadcast::_SendToEach(const uint8_t* data, uint32_t length, const NetworkAddress* to,
                                     uint32_t count, const NetworkAddress* skip, uint32_t flags)
{
    if(!(flags & MASK_FLAGS) || !(_core->GetStartMask() & NETSVC_HOB))
        return _core->_SendToEach(data, length, to, count, skip);
    uint32_t sent = 0;
    Scratch copy;
    for(uint32_t i = 0; i < count; i++)
    {
        if(skip && to[i] == *skip)
            continue;
        copy.Reset();
        sent += copy.Append(data, length) && _core->_Send(copy.Data(), length, to[i], flags);
    }
    return sent;
}

uint32_t SwarmBroadcast::Broadcast(const Packet& packet, uint32_t swarm_id, const NetworkAddress* skip,
                                   uint32_t flags)
{
    if(_core->IsDataServicePaused())
        return 0;
    uint32_t sent = 0;
    if(const MainlineDHT* dht = _core->GetDHT())
    {
        // Nothing at all for an id the DHT holds no join for; else every backward and forward peer
        // of its list but `skip`, the list copied at once since a later publication rewrites it.
        if(!dht->_JoinSwarmTxns().Get(swarm_id))
            return 0;
        const DhtSwarmPeerList& list = dht->GetSwarmPeers(swarm_id);
        const std::vector<NetworkAddress> peers(list.Peers(), list.Peers() + list.Count());
        sent +=
            _SendToEach(packet.Data(), packet.GetLength(), peers.data(), uint32_t(peers.size()), skip, flags);
    }
    if(flags & PSF_SWARM_NO_LAN)
        return sent;
    const LocalSwarm* lan = _core->_GetLocalSwarm();
    const LocalSwarm::PeerList* peers = lan ? lan->GetPeerList() : nullptr;
    if(!peers || !peers->Count)
        return sent;
    os::ThreadSafeMutable<SwarmIdMap>::Snapshot table(_table);
    const SwarmSlot* slot = table->Find(swarm_id);
    Scratch wrapped;
    if(!slot || !wrapped.Append(&KIND, 1) || !wrapped.Append(slot->Address.Bytes, DhtAddress::LEN) ||
       !wrapped.Append(packet.Data(), packet.GetLength()))
        return sent;
    return sent +
           _SendToEach(wrapped.Data(), wrapped.GetLength(), peers->Addresses, peers->Count, skip, flags);
}

void SwarmBroadcast::_OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context)
{
    // A wrapper inside a wrapper is dropped: each level would cost a stack copy of the packet and
    // a dispatch, some 200 of them in one datagram. The inner wrapper may come plain, masked or as
    // a relayed delivery, which only the dispatcher unpacks, so the test is that this thread is
    // handing a wrapper's inner packet on already.
    static thread_local bool unwrapping = false;
    if(unwrapping || length < SHORTEST_PACKET || length > NetworkServiceCore::DATAGRAM_MAX)
        return;
    const auto* p = static_cast<const uint8_t*>(packet);
    DhtAddress swarm;
    std::memcpy(swarm.Bytes, p + 1, DhtAddress::LEN);
    if(!GetSwarmIdFromAddress(swarm))
        return;
    // The dispatcher rewrites what it handles in place: it gets a copy.
    uint8_t inner[NetworkServiceCore::DATAGRAM_MAX];
    uint32_t inner_length = length - HEADER_SIZE;
    std::memcpy(inner, p + HEADER_SIZE, inner_length);
    PacketRecvContext same = context;
    unwrapping = true;
    _core->OnRecv(inner, inner_length, same);
    unwrapping = false;
}
} // namespace jxq
