#pragma once
// jxq::DhtSwarmPeerList: a swarm's published peers as other modules read them: the backward
// count, the forward count, then that many endpoints, backward peers first. The owner fills a
// spare buffer and swaps it in, so a reader that copies the list at once always sees a whole one;
// the buffer it read is rewritten by the second publication after that.
// Threads: written by the owning transaction under its lock, read by anyone without one.
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <new>

namespace jxq
{
struct DhtSwarmPeerList
{
    uint32_t backward_count = 0;
    uint32_t forward_count = 0;

    uint32_t Count() const { return backward_count + forward_count; }
    NetworkAddress* Peers() { return reinterpret_cast<NetworkAddress*>(this + 1); }
    const NetworkAddress* Peers() const { return reinterpret_cast<const NetworkAddress*>(this + 1); }

    // An empty list with room for `room` endpoints.
    static DhtSwarmPeerList* New(uint32_t room)
    {
        void* block = ::operator new(sizeof(DhtSwarmPeerList) + room * sizeof(NetworkAddress));
        auto* list = new(block) DhtSwarmPeerList;
        for(uint32_t i = 0; i < room; i++)
            new(list->Peers() + i) NetworkAddress;
        return list;
    }
    static void Delete(DhtSwarmPeerList* list) { ::operator delete(list); }
    // The list of no swarm.
    static const DhtSwarmPeerList& Empty()
    {
        static const DhtSwarmPeerList empty;
        return empty;
    }
};
static_assert(sizeof(DhtSwarmPeerList) % alignof(NetworkAddress) == 0);
} // namespace jxq
