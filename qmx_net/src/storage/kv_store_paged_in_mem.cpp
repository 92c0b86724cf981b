/*
 * Orders the keys of an in-memory paged store and cuts single pages out of values it holds whole.
 * Key checks come before the lock, so a key that is not 32 bytes long is turned away without
 * waiting for it.
 */
#include "qmx_net/src/storage/kv_store_paged_in_mem.h"

#include <algorithm>

namespace jxq
{
namespace _impl
{
bool InMemKeys<HashValue>::Less::operator()(const HashValue& a, const HashValue& b) const
{
    // Comparing host integers is not comparing bytes: on a little-endian machine a key starting 01
    // 00 00 00 (1) sorts before one starting 00 01 00 00 (256).
    for(uint32_t at = 0; at < HashValue::LEN; at += sizeof(uint32_t))
    {
        uint32_t x, y;
        std::memcpy(&x, a.Bytes + at, sizeof(x));
        std::memcpy(&y, b.Bytes + at, sizeof(y));
        if(x != y)
            return x < y;
    }
    return false;
}

bool InMemKeys<HashValue>::From(const itfc::KVStoreKey& key, Lookup& out) { return ToPagedKey(key, out); }

itfc::KVStoreKey KVStorePagedInMem::GetPaged(const itfc::KVStoreKey& key, uint32_t page, std::string& buffer,
                                             uint32_t* total) const
{
    HashValue hash;
    if(!ToPagedKey(key, hash))
        return {};
    os::CriticalSection::Holder hold(_lock);
    auto it = _map.find(hash);
    // 64 bits, so that no page index wraps round onto an earlier page.
    uint64_t offset = uint64_t(page) * PAGE_SIZE;
    // Equality is refused too: a value of exactly 262144 bytes has page 0 only, and an empty value
    // has no page.
    if(it == _map.end() || offset >= it->second.size())
        return {};
    const std::string& value = it->second;
    if(total)
        *total = uint32_t(value.size());
    // The copy stops at the value's end: page 1 of 300000 bytes gives 37856.
    buffer.assign(value, size_t(offset), PAGE_SIZE);
    return itfc::KVStoreKey(buffer.data(), uint32_t(buffer.size()));
}

} // namespace _impl

itfc::KVStore* AllocateMemoryKVStorePaged() { return new(std::nothrow) _impl::KVStorePagedInMem(); }
} // namespace jxq
