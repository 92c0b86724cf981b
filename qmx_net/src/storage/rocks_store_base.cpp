/*
 * Gives up the family before telling the factory, whose last dropped count may close the database
 * beneath it.
 */
#include "qmx_net/src/storage/rocks_store_base.h"

#include "qmx_net/src/storage/unified_storage_factory.h"

namespace jxq
{
namespace _impl
{
void GiveBackRocksFamily(ext::RocksDB& family, UnifiedStorageFactory* factory, itfc::KVStore* store)
{
    family.Empty();
    if(factory)
        factory->KVStoreReleased(store);
}
} // namespace _impl
} // namespace jxq
