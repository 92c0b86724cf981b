#pragma once
// jxq::_impl::PlainKVStore: the base of the plain stores; it answers the paged slots the way
// every plain store does, by doing nothing.
#include "qmx_net/src/storage/kv_store_interface.h"

namespace jxq
{
namespace _impl
{
class PlainKVStore : public itfc::KVStore
{
public:
    uint32_t GetPagedSize() const override { return 0; }
    uint32_t GetPagedKeySize() const override { return 0; }
    itfc::KVStoreKey GetPaged(const itfc::KVStoreKey&, uint32_t, std::string&, uint32_t*) const override
    {
        return {};
    }
    bool SaveAllPages(const itfc::KVStoreKey&, const itfc::KVStoreKey&) override { return false; }
    itfc::KVStoreKey LoadAllPages(const itfc::KVStoreKey&, std::string&) const override { return {}; }
    void DeleteAllPages(const itfc::KVStoreKey&) override {}

protected:
    ~PlainKVStore() = default;
};
} // namespace _impl
} // namespace jxq
