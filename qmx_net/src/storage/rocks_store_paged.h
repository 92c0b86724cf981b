#pragma once
// jxq::_impl::RocksStorePaged: a paged store over one RocksDB column family, in the framework's
// paged layout: page 0 under the 32-byte key, page i under the key and i as a 16-bit big-endian
// number, every page led by the value's 32-bit total length. Its iterators visit page 0 entries
// only, one per value; their value is page 0 as stored (total length first).
//
// Threads: any number at once.
// Writing one value is several writes: a reader meanwhile may see a new page 0 with old pages.
// On failure: a value whose later pages are missing or of the wrong size does not load (empty
// range) while Has and page 0 still see it; a failed SaveAllPages removes the pages it wrote.
#include "Nubo/core/ext/rocksdb/rocks_paged.h"
#include "qmx_net/src/storage/paged_kv_store.h"
#include "qmx_net/src/storage/rocks_store_base.h"

namespace jxq
{
namespace _impl
{
using RocksPagedFamily =
    ext::RocksDBPaged<HashValue, void, itfc::KVStore::PAGE_SIZE, unsigned short, unsigned int>;

class RocksStorePaged final
    : public RocksStoreBase<PagedKVStore, RocksPagedFamily, itfc::KVStore::PAGED_KEY_SIZE>
{
public:
    // factory: the one to tell when the store is released, or null.
    RocksStorePaged(ext::RocksDB::_RocksDBIntl&& family, UnifiedStorageFactory* factory)
        : RocksStoreBase(std::move(family), factory)
    {
    }

    // Pages are numbered in 16 bits: a higher index names no page.
    itfc::KVStoreKey GetPaged(const itfc::KVStoreKey& key, uint32_t page, std::string& buffer,
                              uint32_t* total) const override;
    bool SaveAllPages(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value) override;
    itfc::KVStoreKey LoadAllPages(const itfc::KVStoreKey& key, std::string& buffer) const override;
    void DeleteAllPages(const itfc::KVStoreKey& key) override;
    void Release() override;

private:
    ~RocksStorePaged() = default;
};
} // namespace _impl
} // namespace jxq
