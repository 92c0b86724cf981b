#pragma once
// A slot handler over an in-memory paged store, as the applications on the gossip layer keep their
// items: pages are read with the store's 4-byte page header, assembled items are saved whole.
#include "qmx_net/src/gdp/gdp_slot.h"
#include "qmx_net/src/storage/kv_store_paged_in_mem.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace gdp_test
{
class StoreSlot : public jxq::GdpSlotHandler
{
public:
    std::atomic<uint32_t> assembled{0}, unfragmented{0}, discovered{0}, requested{0};
    uint64_t discover_answer = jxq::GDP_DISCOVERED_ACCEPT;
    bool accept = true;        // what the delivery callbacks answer
    uint32_t cut = UINT32_MAX; // pages handed out are cut to this many bytes (a short store)

    StoreSlot() : _store(jxq::AllocateMemoryKVStorePaged()) {}
    ~StoreSlot() { _store->Release(); }

    void Put(const jxq::HashValue& hash, const std::string& bytes)
    {
        _store->SaveAllPages(jxq::itfc::KVStoreKey::Of(hash), bytes);
    }
    void Put(const std::string& bytes) { Put(HashOf(bytes), bytes); }
    std::string Get(const jxq::HashValue& hash) const
    {
        std::string buffer;
        return std::string(_store->LoadAllPages(jxq::itfc::KVStoreKey::Of(hash), buffer).View());
    }

    bool OnDataAssembled(jxq::GdpDataInMem* block, const jxq::GdpHint&) override
    {
        Put(block->Hash, std::string(reinterpret_cast<const char*>(block->Bytes()), block->Length));
        jxq::GdpDataInMem::Free(block);
        assembled++;
        return accept;
    }
    bool OnDataRecvUnfragmented(const jxq::HashValue& hash, const jxq::GdpHint&, const uint8_t* data,
                                uint32_t length) override
    {
        Put(hash, std::string(reinterpret_cast<const char*>(data), length));
        unfragmented++;
        return accept;
    }
    uint64_t OnDataDiscovered(const jxq::HashValue&, const jxq::GdpHint&, const uint8_t*, uint32_t,
                              uint32_t) override
    {
        discovered++;
        return discover_answer;
    }
    jxq::GdpDataPage* OnDataRequested(const jxq::HashValue& hash, const jxq::GdpHint&,
                                      uint32_t index) override
    {
        std::string buffer;
        uint32_t total = 0;
        const jxq::itfc::KVStoreKey page =
            _store->GetPaged(jxq::itfc::KVStoreKey::Of(hash), index, buffer, &total);
        if(page.IsEmpty())
            return nullptr;
        requested++;
        const uint32_t padding = uint32_t(page.Data - reinterpret_cast<const uint8_t*>(buffer.data()));
        buffer.resize(padding + std::min(page.Size, cut));
        return jxq::GdpDataPage::Make(std::move(buffer), padding, total, index, 1);
    }

private:
    jxq::itfc::KVStore* _store;
};
} // namespace gdp_test
