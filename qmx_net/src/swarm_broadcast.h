#pragma once
// jxq::SwarmBroadcast: the swarms this node has joined, each named inside the node by a small
// swarm id and counted by how many modules use it, and the sending of one packet to every peer
// of a swarm: to its DHT peers directly, and to the LAN peers of LAN discovery wrapped as kind 'b':
//   'b' (1 byte), the swarm's 20-byte address, the inner packet (beginning with its own kind)
// A 'b' packet for a joined swarm is handed back to the core's dispatcher with the same receive
// context, so its inner packet is handled as if its sender had sent it directly; a 'b' packet
// found inside one (plain, masked or relayed) is dropped.
//
// With the DHT a swarm's id is the 1-based index of its join-swarm transaction; without it the
// ids are handed out here, the lowest free id from 1.
//
// Threads: Broadcast, the 'b' handler and the lookups read a snapshot of the table without a lock;
// Join and Leave serialise on the table's writer lock. LAN peers come from LAN discovery's
// published list, also without a lock.
// On failure: a join the DHT cannot start answers 0; Leave of an id not joined, and Broadcast to
// one, do nothing (Broadcast answers 0); failed sends only lower Broadcast's count.
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/packet_recv_context.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace jxq
{
class NetworkServiceCore;

// Swarm broadcast's own send flag: the DHT peers only, no copies to LAN peers.
inline constexpr uint32_t PSF_SWARM_NO_LAN = 0x100;

class SwarmBroadcast
{
public:
    static constexpr uint8_t KIND = 'b';
    static constexpr uint32_t HEADER_SIZE = 1 + DhtAddress::LEN;

    struct SwarmSlot
    {
        DhtAddress Address = {};
        bool Private = false;
        DhtAddress PrivateAddress = {};
        int32_t References = 0; // free while 0 or less

        bool InUse() const { return References > 0; }
    };

    struct AddressHash
    {
        size_t operator()(const DhtAddress& a) const;
    };

    struct SwarmIdMap
    {
        std::vector<SwarmSlot> slots; // by swarm id; slot 0 is never used
        std::unordered_map<DhtAddress, uint32_t, AddressHash> ids;

        // The slot of the id, growing the array with free slots up to it.
        SwarmSlot& GetAddressSlot(uint32_t id);
        const SwarmSlot* Find(uint32_t id) const;
    };

    explicit SwarmBroadcast(NetworkServiceCore* core);
    SwarmBroadcast(const SwarmBroadcast&) = delete;
    SwarmBroadcast& operator=(const SwarmBroadcast&) = delete;

    // A public swarm; the swarm id, 0 on failure.
    uint32_t Join(const DhtAddress& swarm, uint32_t wanted_peers, const rt::String_Ref& name);
    uint32_t JoinPrivate(const DhtAddress& swarm, const DhtAddress& private_address, uint32_t wanted_peers,
                         const DhtAddress* extra = nullptr);
    uint32_t _Join(const DhtAddress& swarm, const DhtAddress* private_address, uint32_t wanted_peers,
                   const rt::String_Ref& name, const DhtAddress* extra = nullptr);
    // Drops one reference; the last one frees the id.
    void Leave(uint32_t swarm_id);

    uint32_t GetSwarmIdFromAddress(const DhtAddress& swarm) const;
    // The address is copied out, so it stays valid whatever joins and leaves come after.
    bool GetAddressFromSwarmId(uint32_t swarm_id, DhtAddress& swarm) const;
    uint32_t GetDefaultSwarmId() const;
    void GetSwarmAddresses(std::vector<DhtAddress>& swarms) const;
    // The swarm's DHT forward peers plus the LAN peers.
    uint32_t GetActiveDegree(uint32_t swarm_id) const;

    // Sends the packet to the swarm's peers, skipping `skip` when given; answers the datagrams
    // sent. The caller's packet is left as it was given, also when the flags ask for masking.
    uint32_t Broadcast(const Packet& packet, uint32_t swarm_id, const NetworkAddress* skip, uint32_t flags);

    void _OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context);

private:
    NetworkServiceCore* _core;
    os::ThreadSafeMutable<SwarmIdMap> _table;

    // One datagram to every destination of the list but `skip`; answers how many went. Masked
    // sends go one by one, each from a copy, since masking changes the bytes it sends.
    uint32_t _SendToEach(const uint8_t* data, uint32_t length, const NetworkAddress* to, uint32_t count,
                         const NetworkAddress* skip, uint32_t flags);
};
} // namespace jxq
