#pragma once
// jxq::_impl::UnifiedStorageFactory: stores in RocksDB databases, one column family per store,
// under three directories: the relay's ("mrc" databases), the replicated store's ("kvs") and the
// media store's (the one database "mds_db"). A directory beginning with ":mem" makes every store
// of its kind an in-memory store; an empty one makes them all null.
//
// Swarms share the databases of a kind as its RocksMergeMode says: "<dir>/<kind>_all_merged",
// "<dir>/<kind>_non_default", or "<dir>/<kind>_<swarm as 40 hexadecimal digits>". Every swarm
// database opens with the first store taken from it and closes with the last one released; a
// database of one swarm that is still open cannot be opened again, so a second request for that
// swarm gets null members. The media database opens at its first request and stays open until
// the factory's Release. Nothing is opened before a store is asked for; the file exchange and
// gossip data keep nothing here (null stores).
//
// Threads: the Create calls and the stores' releases may come from any threads at once; one lock
// covers the open databases and the count of stores on each.
// On failure: a database that does not open, or a store that cannot be made, is a null member;
// nothing is logged. Every store must be released before the factory.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <string>

namespace jxq
{
namespace _impl
{
class UnifiedStorageFactory final : public itfc::StorageFactory
{
public:
    UnifiedStorageFactory(const rt::String_Ref& relay_dir, RocksMergeMode relay_mode,
                          const rt::String_Ref& media_dir, const rt::String_Ref& kvs_dir,
                          RocksMergeMode kvs_mode);

    itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const DhtAddress* swarm, bool main_swarm) override;
    itfc::DistributedValueStorage CreateDistributedValueStorge(const DhtAddress* swarm,
                                                               bool main_swarm) override;
    itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override;
    itfc::KVStore* CreateNfxStorage() override { return nullptr; }
    itfc::GdpStorage CreateGdpStorage() override { return {}; }
    void Release() override { delete this; }

    // Called by a store of a swarm database as it is released: drops its count on the database.
    void KVStoreReleased(itfc::KVStore* store);

private:
    // One open database and the stores taken from it, plus one while it is being handed out.
    struct RocksStorageEntry
    {
        ext::RocksStorage Storage;
        uint32_t RefCount = 1;
    };
    // The databases of one kind of swarm store.
    struct SwarmKind
    {
        const char* Name;
        rt::String Directory;
        RocksMergeMode Mode;
        RocksStorageEntry* Shared = nullptr; // the merged or non-default database while open
    };

    ~UnifiedStorageFactory() = default;

    template <typename R> R _CreateSwarmStorage(SwarmKind& kind, const DhtAddress* swarm, bool main_swarm);
    // The database for the swarm, holding one count for the caller; null when it does not open.
    RocksStorageEntry* _GetStorageEntry(SwarmKind& kind, const DhtAddress& swarm, bool main_swarm);
    static RocksStorageEntry* _OpenEntry(const std::string& path);
    // A store over the family, counted on the entry; null when the family or the store cannot be had.
    itfc::KVStore* _AllocateStore(RocksStorageEntry& entry, const std::string& family, bool paged);
    // Under the lock: one count less, and at none the database closes.
    void _DropReference(RocksStorageEntry* entry);

    SwarmKind _relay;
    rt::String _media_dir;
    SwarmKind _kvs;
    ext::RocksStorage _media; // opened at its first use
    ext::fast_map<itfc::KVStore*, RocksStorageEntry*> _stores;
    os::CriticalSection _lock;
};
} // namespace _impl

// Opens nothing yet; null only when memory runs out.
itfc::StorageFactory* AllocateUnifiedStorageFactory(const rt::String_Ref& relay_dir,
                                                    RocksMergeMode relay_mode,
                                                    const rt::String_Ref& media_dir,
                                                    const rt::String_Ref& kvs_dir, RocksMergeMode kvs_mode);
} // namespace jxq
