#pragma once
// jxq::_impl::KVStoreInMem: a plain store in memory, keys ordered byte-wise (bytes unsigned, a
// key before every longer key it begins). Its Seek finds the exact key only.
//
// Threads: every call serialised on the store's lock; an open iterator keeps other threads out.
// On failure: Set answers false only when memory runs out.
#include "qmx_net/src/storage/in_mem_store_base.h"
#include "qmx_net/src/storage/plain_kv_store.h"

#include <functional>
#include <string_view>

namespace jxq
{
namespace _impl
{
// std::string compares its bytes as unsigned characters, shorter prefix first.
template <> struct InMemKeys<std::string>
{
    using Less = std::less<>;
    using Lookup = std::string_view;
    static bool From(const itfc::KVStoreKey& key, Lookup& out)
    {
        out = key.View();
        return true;
    }
    static itfc::KVStoreKey Bytes(const std::string& key) { return itfc::KVStoreKey(key); }
};

class KVStoreInMem final : public InMemStoreBase<PlainKVStore, std::string>
{
public:
    void Delete(const itfc::KVStoreKey& key) override { _Erase(key); }
    bool Set(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value) override { return _Put(key, value); }
    itfc::KVStoreKey Get(const itfc::KVStoreKey& key, std::string& buffer) const override
    {
        return _Fetch(key, buffer);
    }
    void Release() override { delete this; }

private:
    ~KVStoreInMem() = default;
};
} // namespace _impl

// A new empty store; null only when memory runs out.
itfc::KVStore* AllocateMemoryKVStore();
} // namespace jxq
