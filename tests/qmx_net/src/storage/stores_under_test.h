#pragma once
// Each of the four stores, made the way the tests need it: the RocksDB ones over a column family
// of a database in a temporary folder, bound to no factory.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/storage/kv_store_in_mem.h"
#include "qmx_net/src/storage/kv_store_paged_in_mem.h"
#include "qmx_net/src/storage/rocks_store.h"
#include "qmx_net/src/storage/rocks_store_paged.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>

namespace storage_testing
{
enum class StoreKind
{
    ROCKS,
    ROCKS_PAGED,
    MEMORY,
    MEMORY_PAGED,
};

inline std::ostream& operator<<(std::ostream& out, StoreKind kind)
{
    static const char* names[] = {"rocks", "rocks paged", "memory", "memory paged"};
    return out << names[int(kind)];
}

inline bool IsPaged(StoreKind kind)
{
    return kind == StoreKind::ROCKS_PAGED || kind == StoreKind::MEMORY_PAGED;
}
inline bool IsRocks(StoreKind kind) { return kind == StoreKind::ROCKS || kind == StoreKind::ROCKS_PAGED; }

constexpr StoreKind ALL_KINDS[] = {StoreKind::ROCKS, StoreKind::ROCKS_PAGED, StoreKind::MEMORY,
                                   StoreKind::MEMORY_PAGED};

class StoreUnderTest
{
public:
    static constexpr const char* FAMILY = "values";

    explicit StoreUnderTest(StoreKind kind) : kind(kind)
    {
        switch(kind)
        {
        case StoreKind::ROCKS:
        case StoreKind::ROCKS_PAGED:
        {
            EXPECT_TRUE(storage.Open((folder / "db").c_str()));
            ext::RocksDB::_RocksDBIntl family = storage.Get(FAMILY, true);
            if(kind == StoreKind::ROCKS)
                store = new jxq::_impl::RocksStore(std::move(family), nullptr);
            else
                store = new jxq::_impl::RocksStorePaged(std::move(family), nullptr);
            break;
        }
        case StoreKind::MEMORY: store = jxq::AllocateMemoryKVStore(); break;
        case StoreKind::MEMORY_PAGED: store = jxq::AllocateMemoryKVStorePaged(); break;
        }
    }
    ~StoreUnderTest()
    {
        if(store)
            store->Release();
        storage.Close();
    }

    // Hands the store over to the caller, who releases it before this ends.
    jxq::itfc::KVStore* Take() { return std::exchange(store, nullptr); }

    // A handle on the RocksDB family under the store, for reading and damaging it directly.
    std::unique_ptr<ext::RocksDB> Raw()
    {
        auto raw = std::make_unique<ext::RocksDB>();
        *raw = storage.Get(FAMILY, false);
        return raw;
    }

    jxq::itfc::KVStore* operator->() const { return store; }

    StoreKind kind;
    testing_support::TempFolder folder;
    ext::RocksStorage storage;
    jxq::itfc::KVStore* store = nullptr;
};
} // namespace storage_testing
