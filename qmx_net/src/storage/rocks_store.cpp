/*
 * Reads and paired writes of a plain store over one column family, with the store's release.
 */
#include "qmx_net/src/storage/rocks_store.h"

#include <rocksdb/write_batch.h>

namespace jxq
{
namespace _impl
{
bool RocksStore::SetWith(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value, itfc::KVStore& other,
                         const itfc::KVStoreKey& other_key, const itfc::KVStoreKey& other_value)
{
    const ext::RocksDB* family = other._GetRocksFamily();
    // A batch reaches only families of one open database. The null test matters because two
    // handles without a database would compare equal.
    if(!family || !_db.GetDB() || family->GetDB() != _db.GetDB())
        return PlainKVStore::SetWith(key, value, other, other_key, other_value);
    rocksdb::WriteBatch batch;
    if(!batch.Put(_db.GetCF(), ToSlice(key), ToSlice(value)).ok() ||
       !batch.Put(family->GetCF(), ToSlice(other_key), ToSlice(other_value)).ok())
        return false;
    // Both puts take effect together or not at all.
    return _db.GetDB()->Write(*ext::RocksDB::WriteOptionsDefault, &batch).ok();
}

itfc::KVStoreKey RocksStore::Get(const itfc::KVStoreKey& key, std::string& buffer) const
{
    if(!_db.Get(ToSlice(key), buffer))
        return {};
    // A string's data pointer is not null, so a stored empty value stays distinct from a missing
    // key.
    return itfc::KVStoreKey(buffer.data(), uint32_t(buffer.size()));
}

void RocksStore::Release()
{
    _GiveBack();
    delete this;
}
} // namespace _impl
} // namespace jxq
