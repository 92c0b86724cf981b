#pragma once
// jxq::_impl::PagedKVStore: the base of the paged stores; it answers the plain slots the way
// every paged store does, by refusing them.
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <cstring>

namespace jxq
{
namespace _impl
{
class PagedKVStore : public itfc::KVStore
{
public:
    uint32_t GetPagedSize() const override { return PAGE_SIZE; }
    uint32_t GetPagedKeySize() const override { return PAGED_KEY_SIZE; }
    void Delete(const itfc::KVStoreKey&) override {}
    bool Set(const itfc::KVStoreKey&, const itfc::KVStoreKey&) override { return false; }
    itfc::KVStoreKey Get(const itfc::KVStoreKey&, std::string&) const override { return {}; }

protected:
    ~PagedKVStore() = default;
};

// A paged key is a hash value; a key of any other length names no value.
inline bool ToPagedKey(const itfc::KVStoreKey& key, HashValue& hash)
{
    static_assert(HashValue::LEN == itfc::KVStore::PAGED_KEY_SIZE);
    if(key.Size != HashValue::LEN || !key.Data)
        return false;
    std::memcpy(hash.Bytes, key.Data, HashValue::LEN);
    return true;
}
} // namespace _impl
} // namespace jxq
