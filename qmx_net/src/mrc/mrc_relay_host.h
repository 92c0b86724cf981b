#pragma once
// jxq::MrcRelayHost: what a relay swarm asks of the relay around it beyond the network core:
// whether the node runs in bridge mode, the cloud client that takes copies of messages (in bridge
// mode every message stored, and every message this node broadcasts with local delivery), and the
// flag byte that goes into bits 3 to 7 of byte 1 of this node's messages, and the cloud service's
// root URL for the main swarm's hourly backup. A swarm without a host keeps no copies, sends flags
// 0 and has no hourly backup.
//
// Threads: called from the swarm's receive threads, its background pass and broadcasting callers
// at once.
// On failure: Enqueue reports nothing; a copy it cannot keep is lost to the cloud only.
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>
#include <string>

namespace jxq
{
class MrcRelayHost
{
public:
    virtual ~MrcRelayHost() = default;
    virtual bool IsBridgeMode() const = 0;
    virtual uint8_t GetFlagByte() const = 0;
    // The message bytes (12 + 8 parents + envelope) for the cloud backup of the swarm.
    virtual void Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length) = 0;
    // Ends in "/"; empty without a cloud service. Read on the HTTPS client's worker thread.
    virtual std::string GetCloudRootUrl() const = 0;
};
} // namespace jxq
