#pragma once
// jxq::MrcCloudBackup: what the relay core asks of its cloud client: start its workers, stop them,
// tell whether work is still under way, and take a copy of a message for upload.
//
// Threads: Start and Stop on the relay's owner thread; IsBusy from it while it waits; Enqueue
// from the swarms' receive threads, background pass and broadcasting callers at once.
// On failure: a copy that cannot be kept is lost to the cloud only; nothing is reported.
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>

namespace jxq
{
class MrcCloudBackup
{
public:
    virtual void Start() = 0;
    // Asks the workers to end; they finish the request under way.
    virtual void Stop() = 0;
    virtual bool IsBusy() const = 0;
    // The message bytes (12 + 8 parents + envelope) for the swarm.
    virtual void Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length) = 0;

protected:
    ~MrcCloudBackup() = default;
};
} // namespace jxq
