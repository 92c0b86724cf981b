/*
 * Hands out records of stores, each member on its own column family of a RocksDB database opened
 * on demand. A swarm call gets a counted database entry, makes its stores while holding a
 * reference, then drops that reference. Each store adds one count and returns it through
 * KVStoreReleased; the last one out deletes the entry. The lock guards the counts, the store map
 * and the shared entries. The media database belongs to the factory itself, and its stores are not
 * counted.
 */
#include "qmx_net/src/storage/unified_storage_factory.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/storage/rocks_store.h"
#include "qmx_net/src/storage/rocks_store_paged.h"
#include "qmx_net/src/storage/store_record_layout.h"

#include <new>

namespace jxq
{
namespace _impl
{
namespace
{
// The standard string must not be built from a null pointer, so an empty reference is given ""
// instead.
std::string ToStd(const rt::String_Ref& s) { return std::string(s.Begin() ? s.Begin() : "", s.GetLength()); }

// A directory that holds no database: null stores when it is empty, in-memory ones for ":mem".
template <typename R> bool WithoutDatabase(const rt::String& directory, R& record)
{
    // True means the record is final as it stands, here with its null members.
    if(directory.IsEmpty())
        return true;
    if(!directory.StartsWith(":mem"))
        return false;
    record = AllocateInMemoryRecord<R>();
    return true;
}

bool OpenStorage(ext::RocksStorage& storage, const std::string& path)
{
    return storage.Open(path.c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1, ext::ROCKSSTG_CACHE_DEFAULT);
}

// factory: the one the store tells when it is released, or null for a store nobody counts.
itfc::KVStore* MakeStore(ext::RocksStorage& storage, const std::string& family, bool paged,
                         UnifiedStorageFactory* factory)
{
    ext::RocksDB::_RocksDBIntl holder = storage.Get(rt::String_Ref(family), true);
    if(holder.IsEmpty())
        return nullptr;
    if(paged)
        return new(std::nothrow) RocksStorePaged(std::move(holder), factory);
    return new(std::nothrow) RocksStore(std::move(holder), factory);
}
} // namespace

UnifiedStorageFactory::UnifiedStorageFactory(const rt::String_Ref& relay_dir, RocksMergeMode relay_mode,
                                             const rt::String_Ref& media_dir, const rt::String_Ref& kvs_dir,
                                             RocksMergeMode kvs_mode)
    : _relay{"mrc", relay_dir, relay_mode}, _media_dir(media_dir), _kvs{"kvs", kvs_dir, kvs_mode}
{
}

itfc::MrcMessageRelayStorage UnifiedStorageFactory::CreateMessageRelayStorage(const DhtAddress* swarm,
                                                                              bool main_swarm)
{
    return _CreateSwarmStorage<itfc::MrcMessageRelayStorage>(_relay, swarm, main_swarm);
}

itfc::DistributedValueStorage UnifiedStorageFactory::CreateDistributedValueStorge(const DhtAddress* swarm,
                                                                                  bool main_swarm)
{
    return _CreateSwarmStorage<itfc::DistributedValueStorage>(_kvs, swarm, main_swarm);
}

itfc::MrcMediaRelayStorage UnifiedStorageFactory::CreateMediaRelayStorage()
{
    using R = itfc::MrcMediaRelayStorage;
    R record;
    if(WithoutDatabase(_media_dir, record))
        return record;
    {
        // Test and opening share one hold of the lock, so two first callers cannot both open the
        // database.
        os::CriticalSection::Holder hold(_lock);
        if(!_media.IsOpen() && !OpenStorage(_media, ToStd(_media_dir) + "/mds_db"))
            return record;
    }
    // With no factory to tell, releasing these stores never closes the media database.
    return FillRecord<R>([this](const StoreSlot<R>& slot)
                         { return MakeStore(_media, slot.Family, slot.Paged, nullptr); });
}

template <typename R>
R UnifiedStorageFactory::_CreateSwarmStorage(SwarmKind& kind, const DhtAddress* swarm, bool main_swarm)
{
    R record;
    // The directory is looked at first, so an in-memory factory gives stores even for a null
    // swarm.
    if(WithoutDatabase(kind.Directory, record) || !swarm)
        return record;
    RocksStorageEntry* entry = _GetStorageEntry(kind, *swarm, main_swarm);
    if(!entry)
        return record;
    tos hex(*swarm);
    // The swarm's hexadecimal form ends each family name, which keeps swarms in one merged
    // database apart.
    record =
        FillRecord<R>([&](const StoreSlot<R>& slot)
                      { return _AllocateStore(*entry, slot.Family + std::string(hex.Begin()), slot.Paged); });
    // The call's own reference kept the entry alive until now. With two relay stores made the
    // count goes from 1 to 3 and back to 2; with none made it reaches 0 and the database closes.
    os::CriticalSection::Holder hold(_lock);
    _DropReference(entry);
    return record;
}

UnifiedStorageFactory::RocksStorageEntry*
UnifiedStorageFactory::_GetStorageEntry(SwarmKind& kind, const DhtAddress& swarm, bool main_swarm)
{
    // For directory "d" and kind "mrc" the path becomes d/mrc_ and the swarm's hexadecimal form
    // for a database of its own, else d/mrc_non_default or d/mrc_all_merged.
    std::string path = ToStd(kind.Directory) + "/" + kind.Name;
    if(kind.Mode == ROCKS_MERGE_NONE || (kind.Mode == ROCKS_MERGE_BUT_MAIN && main_swarm))
        return _OpenEntry(path + "_" + tos(swarm).Begin());
    path += kind.Mode == ROCKS_MERGE_BUT_MAIN ? "_non_default" : "_all_merged";
    // Held through the opening, so swarms arriving together share one entry. A failed opening
    // leaves Shared null, and the next call tries again.
    os::CriticalSection::Holder hold(_lock);
    if(kind.Shared)
        kind.Shared->RefCount++;
    else
        kind.Shared = _OpenEntry(path);
    return kind.Shared;
}

UnifiedStorageFactory::RocksStorageEntry* UnifiedStorageFactory::_OpenEntry(const std::string& path)
{
    RocksStorageEntry* entry = new(std::nothrow) RocksStorageEntry;
    if(entry && !OpenStorage(entry->Storage, path))
    {
        delete entry;
        return nullptr;
    }
    return entry;
}

itfc::KVStore* UnifiedStorageFactory::_AllocateStore(RocksStorageEntry& entry, const std::string& family,
                                                     bool paged)
{
    itfc::KVStore* store = MakeStore(entry.Storage, family, paged, this);
    if(!store)
        return nullptr;
    // Taken only once the store exists; a store that could not be made adds no count.
    os::CriticalSection::Holder hold(_lock);
    _stores[store] = &entry;
    entry.RefCount++;
    return store;
}

void UnifiedStorageFactory::KVStoreReleased(itfc::KVStore* store)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _stores.find(store);
    if(it == _stores.end())
        return;
    RocksStorageEntry* entry = it->second;
    // Erased before the store deletes itself, so a new store at the same address finds no stale
    // entry.
    _stores.erase(it);
    _DropReference(entry);
}

// Closing under the lock keeps another thread from taking the entry while it closes.
void UnifiedStorageFactory::_DropReference(RocksStorageEntry* entry)
{
    // The caller must hold the lock.
    if(--entry->RefCount)
        return;
    // A shared entry is forgotten before it is deleted, or the next swarm call would count up a
    // dead one. An unshared entry matches neither kind.
    for(SwarmKind* kind : {&_relay, &_kvs})
        if(kind->Shared == entry)
            kind->Shared = nullptr;
    delete entry;
}
} // namespace _impl

itfc::StorageFactory* AllocateUnifiedStorageFactory(const rt::String_Ref& relay_dir,
                                                    RocksMergeMode relay_mode,
                                                    const rt::String_Ref& media_dir,
                                                    const rt::String_Ref& kvs_dir, RocksMergeMode kvs_mode)
{
    // No database is opened yet, so a bad directory shows up later as null stores, not here as a
    // null factory.
    return new(std::nothrow)
        _impl::UnifiedStorageFactory(relay_dir, relay_mode, media_dir, kvs_dir, kvs_mode);
}
} // namespace jxq
