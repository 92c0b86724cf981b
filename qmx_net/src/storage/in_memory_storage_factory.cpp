/*
 * Each Create call builds fresh memory stores and ignores the swarm arguments, so two calls for
 * the same swarm share no data. Four kinds come as records of stores, while CreateNfxStorage
 * answers a single bare store.
 */
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include "qmx_net/src/storage/store_record_layout.h"

#include <new>

namespace jxq
{
namespace _impl
{
itfc::MrcMessageRelayStorage InMemoryStorageFactory::CreateMessageRelayStorage(const DhtAddress*, bool)
{
    return AllocateInMemoryRecord<itfc::MrcMessageRelayStorage>();
}

itfc::DistributedValueStorage InMemoryStorageFactory::CreateDistributedValueStorge(const DhtAddress*, bool)
{
    return AllocateInMemoryRecord<itfc::DistributedValueStorage>();
}

itfc::MrcMediaRelayStorage InMemoryStorageFactory::CreateMediaRelayStorage()
{
    return AllocateInMemoryRecord<itfc::MrcMediaRelayStorage>();
}

// This one is the paged kind of store, handed out as a plain pointer that may be null.
itfc::KVStore* InMemoryStorageFactory::CreateNfxStorage() { return AllocateMemoryKVStorePaged(); }

itfc::GdpStorage InMemoryStorageFactory::CreateGdpStorage()
{
    return AllocateInMemoryRecord<itfc::GdpStorage>();
}
} // namespace _impl

itfc::StorageFactory* AllocateMemoryStorageFactory()
{
    // The destructor is private, so the holder ends the factory through Release.
    return new(std::nothrow) _impl::InMemoryStorageFactory();
}
} // namespace jxq
