#pragma once
// jxq::_impl::RocksStore: a plain store over one RocksDB column family, with RocksDB's byte-wise
// key order and lower-bound Seek.
//
// Threads: any number at once; RocksDB orders the writes.
// On failure: storage errors read as missing keys (Set answers false).
#include "qmx_net/src/storage/plain_kv_store.h"
#include "qmx_net/src/storage/rocks_store_base.h"

namespace jxq
{
namespace _impl
{
class RocksStore final : public RocksStoreBase<PlainKVStore, ext::RocksDB, 0>
{
public:
    // factory: the one to tell when the store is released, or null.
    RocksStore(ext::RocksDB::_RocksDBIntl&& family, UnifiedStorageFactory* factory)
        : RocksStoreBase(std::move(family), factory)
    {
    }

    // The store's Delete answers nothing, so a failed delete leaves the key, as it does in memory.
    void Delete(const itfc::KVStoreKey& key) override { (void)_db.Delete(ToSlice(key)); }
    bool Set(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value) override
    {
        return _db.Set(ToSlice(key), ToSlice(value));
    }
    bool SetWith(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value, itfc::KVStore& other,
                 const itfc::KVStoreKey& other_key, const itfc::KVStoreKey& other_value) override;
    const ext::RocksDB* _GetRocksFamily() const override { return &_db; }
    itfc::KVStoreKey Get(const itfc::KVStoreKey& key, std::string& buffer) const override;
    void Release() override;

private:
    ~RocksStore() = default;
};
} // namespace _impl
} // namespace jxq
