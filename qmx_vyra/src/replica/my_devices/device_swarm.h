#pragma once
// osn::DeviceSwarm: the private swarm through which the devices of one account send each other
// their 'M' packets. Its address is SHA-1 of the account's device secret and its private address
// the secret's first 20 bytes, so only holders of the account's key find it. Joined, it binds
// packet kind 77 to the device list and ticks it with the core's tick; when the DHT reports a peer
// of the swarm it sends that peer this device's two packets directly, so a device that comes up
// is listed without waiting for the next broadcast. The DHT reports peers that arrive and peers
// that expire alike, so an expiring peer gets the two packets too, which it may not hear.
//
// Threads: Join and Leave on the sign-in thread; Broadcast from any; packets on the core's
// receive threads, the tick on its ticking thread and the peer reports on the DHT's, all handed
// to the device list. Leave withdraws the peer reports before it leaves, waiting for one under way.
// On failure: Join answers false when the core runs no swarm broadcast or the join fails.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/dht/dht_tx_swarm.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace jxq
{
class NetworkServiceCore;
}

namespace osn
{
class MyDevices;

class DeviceSwarm
{
public:
    static constexpr uint32_t SWARM_SIZE = 8;

    DeviceSwarm(jxq::NetworkServiceCore& core, MyDevices& devices) : _core(core), _devices(devices) {}
    ~DeviceSwarm() { Leave(); }
    DeviceSwarm(const DeviceSwarm&) = delete;
    DeviceSwarm& operator=(const DeviceSwarm&) = delete;

    bool Join(const uint8_t secret[32], const jxq::DhtAddress& device);
    void Leave();
    bool IsJoined() const { return _swarm_id.load() != 0; }
    void Broadcast(const std::string& packet);

    void _OnRecv(const void* packet, uint32_t length, const jxq::PacketRecvContext& context);
    void _OnTick(uint32_t tick, int64_t network_time);
    static void _OnSwarmPeer(void* context, uint32_t index, const jxq::DhtNodeBase& peer,
                             jxq::DhtTxJoinSwarmEventIds event);

private:
    jxq::NetworkServiceCore& _core;
    MyDevices& _devices;
    std::atomic<uint32_t> _swarm_id{0};
};
} // namespace osn
