/*
 * Keeps an in-memory map of each key's metadata in step with two RocksDB tables, one for value
 * bytes and one for metadata. Init fills the map from the metadata table; after that, lookups find
 * the key in the map and only GetCacheValue goes on to read a table. UpdateCache writes the tables
 * first and the map last, so the map never names a version whose writes failed.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_deciphered_cache.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include <cstring>

namespace osn
{
using Exclusive = os::ReadWriteMutex::Holder<true>;
using Shared = os::ReadWriteMutex::Holder<false>;
using ext::SliceValue;

namespace
{
template <typename T> SliceValue Slice(const T& value) { return SliceValue(&value, sizeof(T)); }
} // namespace

bool DkvsDecipheredCache::Init(ext::RocksDB::_RocksDBIntl&& values, ext::RocksDB::_RocksDBIntl&& metadata)
{
    _values = std::move(values);
    _metadata = std::move(metadata);
    // Term takes the lock itself, so this check comes before Init takes it.
    if(!IsOpen())
    {
        Term();
        return false;
    }
    Exclusive hold(_lock);
    rocksdb::Iterator* it = _metadata.NewIterator();
    it->SeekToFirst();
    for(ext::RocksCursor cursor(it, sizeof(DkvsKey)); cursor.IsValid(); cursor.Next())
    {
        // A row of another size is skipped, as the copy below needs a whole ValueMetadata.
        if(cursor.Value().size() != sizeof(ValueMetadata))
            continue;
        DkvsKey key;
        ValueMetadata m;
        std::memcpy(&key, cursor.Key().data(), sizeof(key));
        std::memcpy(&m, cursor.Value().data(), sizeof(m));
        _entries.emplace(key, m);
        _ids_at_open.insert(m.blob_id);
    }
    return true;
}

void DkvsDecipheredCache::Term()
{
    Exclusive hold(_lock);
    _values.Empty();
    _metadata.Empty();
    _entries.clear();
    _ids_at_open.clear();
}

bool DkvsDecipheredCache::UpdateCache(const DkvsKey& key, const void* data, uint32_t length,
                                      const HashValue& blob_id, uint64_t timestamp, bool sealed)
{
    Exclusive hold(_lock);
    if(!IsOpen())
        return false;
    auto found = _entries.find(key);
    // An equal timestamp is refused too, so storing the same version twice writes nothing.
    if(found != _entries.end() && found->second.timestamp >= timestamp)
        return false;
    if(_ids_at_open.count(blob_id))
        return false;
    const ValueMetadata m{timestamp, blob_id, length, sealed ? 1u : 0u};
    // The metadata keeps the plain length while the row holds the padded one: a sealed value of 20
    // bytes is stored as 32, and the reader needs the 20 to cut the padding off.
    const uint32_t stored = sealed ? uint32_t(DkvsValueBlob::PaddedSize(length)) : length;
    if(!_values.Set(Slice(blob_id), SliceValue(data, stored)) || !_metadata.Set(Slice(key), Slice(m)))
        return false;
    if(found == _entries.end())
    {
        _entries.emplace(key, m);
        return true;
    }
    const HashValue old = found->second.blob_id;
    found->second = m;
    // This key no longer uses the old id, so it leaves the refused set and may be cached again.
    _ids_at_open.erase(old);
    // Two versions 2^32 ms apart can share a blob id: then the row just written is the old one.
    if(old != blob_id)
        (void)_values.Delete(Slice(old));
    return true;
}

bool DkvsDecipheredCache::GetCacheValueMetadata(const DkvsKey& key, ValueMetadata& out) const
{
    Shared hold(_lock);
    auto found = _entries.find(key);
    if(found == _entries.end())
        return false;
    out = found->second;
    return true;
}

bool DkvsDecipheredCache::GetCacheValue(const DkvsKey& key, std::string& bytes, ValueMetadata& out) const
{
    Shared hold(_lock);
    auto found = _entries.find(key);
    if(found == _entries.end() || !IsOpen())
        return false;
    // The caller's metadata is filled in only once the bytes have been read.
    if(!_values.Get(Slice(found->second.blob_id), bytes))
        return false;
    out = found->second;
    return true;
}

bool DkvsDecipheredCache::ValueExists(const DkvsKey& key) const
{
    Shared hold(_lock);
    return _entries.count(key) != 0;
}
} // namespace osn
