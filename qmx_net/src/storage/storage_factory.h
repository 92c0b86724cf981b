#pragma once
// jxq::itfc::StorageFactory: where every network module that keeps data takes its key-value
// stores. Each Create call answers a record of new stores, by value; a null member means that
// store is not available. Every store handed out belongs to the caller, who ends it with its own
// Release, before the factory's Release. The factory has no virtual destructor either.
//
// The swarm calls take the swarm's address and whether it is the node's main relay swarm.
//
// Threads: the Create calls may run on several threads at once, and a store may be released on
// any thread.
// On failure: a store that cannot be had (no directory, a database that does not open, no
// memory) is a null member; nothing else is reported.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <cstdint>

namespace jxq
{
namespace itfc
{
struct MrcMessageRelayStorage
{
    KVStore* Packets = nullptr; // packets by hash
    KVStore* TimeIndex = nullptr;
};

// The replicated store's stores of one swarm.
struct DistributedValueStorage
{
    KVStore* Values = nullptr; // paged
    KVStore* PendingPow = nullptr;
    KVStore* MaintainedKeys = nullptr;
    KVStore* Entries = nullptr;
    KVStore* ValueCache = nullptr;    // deciphered values
    KVStore* MetadataCache = nullptr; // deciphered value metadata
};

struct MrcMediaRelayStorage
{
    KVStore* Blobs = nullptr; // by hash, paged
    KVStore* Offloaded = nullptr;
    KVStore* TimeIndex = nullptr;
    KVStore* LocalBlobs = nullptr;
    KVStore* SwarmMap = nullptr;
};

// Gossip data's cloud client.
struct GdpStorage
{
    KVStore* CloudUpload = nullptr;
    KVStore* CloudHistory = nullptr;
};

class StorageFactory
{
public:
    virtual MrcMessageRelayStorage CreateMessageRelayStorage(const DhtAddress* swarm, bool main_swarm) = 0;
    virtual DistributedValueStorage CreateDistributedValueStorge(const DhtAddress* swarm,
                                                                 bool main_swarm) = 0;
    virtual MrcMediaRelayStorage CreateMediaRelayStorage() = 0;
    // The file exchange's blobs by hash, paged.
    virtual KVStore* CreateNfxStorage() = 0;
    virtual GdpStorage CreateGdpStorage() = 0;
    virtual void Release() = 0;

protected:
    ~StorageFactory() = default;
};
} // namespace itfc

// How swarms share the databases of one kind.
enum RocksMergeMode : uint32_t
{
    ROCKS_MERGE_ALL = 0,      // every swarm in the kind's merged database
    ROCKS_MERGE_BUT_MAIN = 1, // the main swarm in its own database, the others in one more
    ROCKS_MERGE_NONE = 2,     // every swarm in its own database
};
} // namespace jxq
