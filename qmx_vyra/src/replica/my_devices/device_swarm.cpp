/*
 * Carries the account's device packets between a private swarm and the device list. Join stores
 * the swarm's id and then binds packets, ticks and peer reports to this object; Leave unbinds them
 * before it leaves the swarm. The atomic id, 0 when not joined, is what the sending and receiving
 * paths check.
 */
#include "qmx_vyra/src/replica/my_devices/device_swarm.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/replica/my_devices/my_devices.h"

#include <cstring>

namespace osn
{
bool DeviceSwarm::Join(const uint8_t secret[32], const jxq::DhtAddress& device)
{
    jxq::SwarmBroadcast* swarms = _core._GetSwarmBroadcast();
    jxq::DhtAddress address, private_address;
    if(!swarms || !ext::ipp::Sha1(secret, 32, address.Bytes))
        return false;
    std::memcpy(private_address.Bytes, secret, jxq::DhtAddress::LEN);
    const uint32_t id = swarms->JoinPrivate(address, private_address, SWARM_SIZE, &device);
    if(!id)
        return false;
    // Stored before the callbacks are bound, because _OnRecv and _OnSwarmPeer test it and would
    // drop what arrives while it is 0.
    _swarm_id = id;
    _core.SetPacketOnRecvCallBack(DEVICE_PACKET_KIND, this, &DeviceSwarm::_OnRecv);
    _core.SetOnTickCallback(this, &DeviceSwarm::_OnTick);
    if(jxq::MainlineDHT* dht = _core.GetDHT())
        dht->SetSwarmPeerEventCallback(id, &DeviceSwarm::_OnSwarmPeer, this);
    return true;
}

void DeviceSwarm::Leave()
{
    // Takes the id and marks the swarm as left in one step, so when Leave is called again, as by
    // the destructor, the second call finds 0 and does nothing.
    const uint32_t id = _swarm_id.exchange(0);
    if(!id)
        return;
    _core.SetPacketOnRecvCallBack(DEVICE_PACKET_KIND, nullptr, {});
    _core.UnsetOnTickCallback(this);
    if(jxq::MainlineDHT* dht = _core.GetDHT())
        dht->SetSwarmPeerEventCallback(id, nullptr, nullptr);
    if(jxq::SwarmBroadcast* swarms = _core._GetSwarmBroadcast())
        swarms->Leave(id);
}

void DeviceSwarm::Broadcast(const std::string& packet)
{
    jxq::SwarmBroadcast* swarms = _core._GetSwarmBroadcast();
    const uint32_t id = _swarm_id.load();
    jxq::PacketBuf<2016, 32> buffer;
    // A packet that does not fit the buffer is dropped, and the caller is not told.
    if(!swarms || !id || packet.empty() || !buffer.Append(packet.data(), uint32_t(packet.size())))
        return;
    (void)swarms->Broadcast(buffer, id, nullptr, 0);
}

void DeviceSwarm::_OnRecv(const void* packet, uint32_t length, const jxq::PacketRecvContext&)
{
    if(IsJoined())
        (void)_devices.OnPacket(packet, length);
}

void DeviceSwarm::_OnTick(uint32_t tick, int64_t) { _devices.OnTick(tick); }

void DeviceSwarm::_OnSwarmPeer(void* context, uint32_t index, const jxq::DhtNodeBase& peer,
                               jxq::DhtTxJoinSwarmEventIds event)
{
    auto& self = *static_cast<DeviceSwarm*>(context);
    // A report that comes after Leave has cleared the id no longer matches and sends nothing.
    if(event != jxq::DHT_SWARM_PEER_CHANGED || index != self._swarm_id.load())
        return;
    for(std::string& packet : self._devices.ComposeSyncPackets())
        (void)self._core._Send(packet.data(), uint32_t(packet.size()), peer.address, 0);
}
} // namespace osn
