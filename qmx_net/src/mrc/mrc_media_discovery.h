#pragma once
// jxq::MrcMediaDiscovery: what the relay tells its media store of the offloaded blobs that the
// messages it sees refer to, so that relays keep the media of messages and readers can fetch and
// decrypt it. The media store implements it; until one is attached to the contacts side,
// discovered offloads go nowhere.
//
// Threads: called from every thread that unseals or relays messages, at once.
// On failure: the answer is false for a record the store does not take; callers ignore it.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"

namespace jxq
{
class MrcMediaDiscovery
{
public:
    // key: the SHA-256 of the plain media, which decrypts the blob, or null when this node only
    // relays it; swarm: the swarm that carried the message, or null.
    virtual bool MediaOffloadDiscovered(const MrcMediaOffload& offload, const HashValue* key,
                                        const DhtAddress* swarm) = 0;

protected:
    ~MrcMediaDiscovery() = default;
};
} // namespace jxq
