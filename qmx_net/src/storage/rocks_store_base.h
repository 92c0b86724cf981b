#pragma once
// jxq::_impl::RocksStoreBase: what the plain and the paged RocksDB store share: the column family
// handle, the factory that made the store (or none), existence tests, iterators with the store's
// key filter, and the release that tells the factory.
//
// Threads: no lock of its own; RocksDB orders concurrent reads and writes.
// On failure: as the store interface says.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_net/src/storage/rocks_iterator.h"

#include <utility>

namespace jxq
{
namespace _impl
{
class UnifiedStorageFactory;

inline ext::SliceValue ToSlice(const itfc::KVStoreKey& bytes)
{
    return ext::SliceValue(bytes.Data, bytes.Size);
}

// Empties the family handle, then lets the factory that made the store, if any, drop its count.
void GiveBackRocksFamily(ext::RocksDB& family, UnifiedStorageFactory* factory, itfc::KVStore* store);

// BASE is PlainKVStore or PagedKVStore, DB the wrapper's handle type, KEY_FILTER the key length the
// iterators keep to (0 for all).
template <typename BASE, typename DB, uint32_t KEY_FILTER> class RocksStoreBase : public BASE
{
public:
    bool Has(const itfc::KVStoreKey& key) const override { return _db.Has(ToSlice(key)); }
    itfc::KVStoreIterator* First() const override { return RocksIterator::AtFirst(_db, KEY_FILTER); }
    itfc::KVStoreIterator* Last() const override { return RocksIterator::AtLast(_db, KEY_FILTER); }
    itfc::KVStoreIterator* Seek(const itfc::KVStoreKey& key) const override
    {
        return RocksIterator::AtOrAfter(_db, key, KEY_FILTER);
    }

protected:
    // Takes the family over from the holder; the holder must hold one.
    RocksStoreBase(ext::RocksDB::_RocksDBIntl&& family, UnifiedStorageFactory* factory) : _factory(factory)
    {
        static_cast<ext::RocksDB&>(_db) = std::move(family);
    }
    ~RocksStoreBase() = default;

    // The first step of Release; the store deletes itself after it.
    void _GiveBack() { GiveBackRocksFamily(_db, _factory, this); }

    DB _db;
    UnifiedStorageFactory* const _factory;
};
} // namespace _impl
} // namespace jxq
