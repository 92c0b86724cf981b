#pragma once
// jxq::MrcRecvContext: what travels with every relay message handed on: its id, where it comes
// from, the swarm that delivers it, the contact that unsealing resolves (0 on delivery) and an
// opaque pointer of the caller's (null for every delivery the relay makes).
//
// Threads: a value on the stack of the delivering thread.
// On failure: nothing fails.
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>

namespace jxq
{
struct MrcRecvContext
{
    enum SourceType : uint32_t
    {
        SOURCE_PEER = 0,          // a push received from a peer
        SOURCE_SIGN_IN = 1,       // the replay after sign-in
        SOURCE_NEW_SWARM = 2,     // the replay of a new extended swarm, or a pooled message
        SOURCE_OWN_BROADCAST = 3, // a message this node broadcast, delivered locally
        SOURCE_CLOUD = 5,         // fetched from the cloud
    };

    uint64_t MessageId;
    SourceType Source;
    const DhtAddress* Swarm;
    uint64_t Contact;
    void* UserPointer;

    MrcRecvContext(uint64_t id, SourceType source, const DhtAddress* swarm, uint64_t contact = 0,
                   void* user = nullptr)
        : MessageId(id), Source(source), Swarm(swarm), Contact(contact), UserPointer(user)
    {
    }
};
} // namespace jxq
