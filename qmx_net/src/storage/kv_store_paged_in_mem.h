#pragma once
// jxq::_impl::KVStorePagedInMem: a paged store in memory: each value whole under its 32-byte key,
// pages cut out on reading. Keys are ordered as eight 32-bit words in host byte order, the first
// word most significant. Its Seek finds the exact key only; its iterators give whole values.
//
// Threads: every call serialised on the store's lock; an open iterator keeps other threads out.
// On failure: SaveAllPages answers false for a key that is not 32 bytes long, or when memory runs
// out.
#include "qmx_net/src/storage/in_mem_store_base.h"
#include "qmx_net/src/storage/paged_kv_store.h"

namespace jxq
{
namespace _impl
{
template <> struct InMemKeys<HashValue>
{
    struct Less
    {
        bool operator()(const HashValue& a, const HashValue& b) const;
    };
    using Lookup = HashValue;
    static bool From(const itfc::KVStoreKey& key, Lookup& out);
    static itfc::KVStoreKey Bytes(const HashValue& key) { return itfc::KVStoreKey::Of(key); }
};

class KVStorePagedInMem final : public InMemStoreBase<PagedKVStore, HashValue>
{
public:
    itfc::KVStoreKey GetPaged(const itfc::KVStoreKey& key, uint32_t page, std::string& buffer,
                              uint32_t* total) const override;
    bool SaveAllPages(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value) override
    {
        return _Put(key, value);
    }
    itfc::KVStoreKey LoadAllPages(const itfc::KVStoreKey& key, std::string& buffer) const override
    {
        return _Fetch(key, buffer);
    }
    void DeleteAllPages(const itfc::KVStoreKey& key) override { _Erase(key); }
    void Release() override { delete this; }

private:
    ~KVStorePagedInMem() = default;
};
} // namespace _impl

// A new empty store; null only when memory runs out.
itfc::KVStore* AllocateMemoryKVStorePaged();
} // namespace jxq
