/*
 * Asks the in-memory factory for two records of the same type and compares them slot by slot,
 * using the record type's layout table to find the stores. Each pair must be non-null, paged as
 * the table says, and separate, which a write to the first store and a look in the second shows.
 * One more store is used after its factory has been released.
 */
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <gtest/gtest.h>

#include "tests/qmx_net/src/storage/storage_fixture.h"

using namespace storage_testing;

namespace
{
// Every member is a new store, empty, paged where the record says so.
template <typename R> void ExpectNewEmptyStores(R first, R second)
{
    for(const auto& slot : jxq::_impl::StoreRecordLayout<R>::SLOTS)
    {
        jxq::itfc::KVStore* a = first.*slot.Member;
        jxq::itfc::KVStore* b = second.*slot.Member;
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->GetPagedSize(), slot.Paged ? jxq::itfc::KVStore::PAGE_SIZE : 0u);
        const jxq::HashValue hash = Hash(1);
        const KVStoreKey key = KVStoreKey::Of(hash);
        // A paged store takes SaveAllPages and a plain one Set, so the slot decides which call
        // puts the key in.
        ASSERT_TRUE(slot.Paged ? a->SaveAllPages(key, "x") : a->Set(key, "x"));
        EXPECT_FALSE(b->Has(key)) << "two requests share a store";
    }
    // The caller owns the stores of a record and has to release them.
    ReleaseAll(first);
    ReleaseAll(second);
}
} // namespace

TEST(InMemoryStorageFactory, EveryRecordIsFilledWithNewEmptyStores)
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    ASSERT_NE(factory, nullptr);
    const jxq::DhtAddress swarm = Swarm(1);
    ExpectNewEmptyStores(factory->CreateMessageRelayStorage(&swarm, true),
                         factory->CreateMessageRelayStorage(&swarm, true));
    ExpectNewEmptyStores(factory->CreateDistributedValueStorge(nullptr, false),
                         factory->CreateDistributedValueStorge(nullptr, false));
    ExpectNewEmptyStores(factory->CreateMediaRelayStorage(), factory->CreateMediaRelayStorage());
    ExpectNewEmptyStores(factory->CreateGdpStorage(), factory->CreateGdpStorage());

    jxq::itfc::KVStore* nfx = factory->CreateNfxStorage();
    factory->Release(); // its stores outlive it
    ASSERT_NE(nfx, nullptr);
    EXPECT_EQ(nfx->GetPagedSize(), jxq::itfc::KVStore::PAGE_SIZE);
    const jxq::HashValue hash = Hash(2);
    EXPECT_TRUE(nfx->SaveAllPages(KVStoreKey::Of(hash), "blob"));
    nfx->Release();
}
