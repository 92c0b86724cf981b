#include "qmx_vyra/src/replica/dkvs/dkvs_deciphered_cache.h"

#include "qmx_vyra/src/base/global_storage.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using osn::DkvsDecipheredCache;

osn::DkvsKey Key(uint8_t n)
{
    osn::DkvsKey k{};
    k.Bytes[0] = n;
    return k;
}
osn::HashValue Id(uint8_t n)
{
    osn::HashValue h{};
    h.Bytes[5] = n;
    return h;
}

// A cache over the global store's two cache tables in a folder of its own, reopened at will.
struct CacheOnDisk
{
    testing_support::TempFolder temp;
    osn::GlobalStorage storage;
    DkvsDecipheredCache cache;

    CacheOnDisk() { Open(); }
    ~CacheOnDisk() { cache.Term(); }
    void Open()
    {
        ASSERT_TRUE(storage.Init(rt::String_Ref(temp.path)));
        ASSERT_TRUE(cache.Init(
            storage.GetFamily(osn::GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_cache"),
            storage.GetFamily(osn::GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_metadata_cache")));
    }
    void Reopen()
    {
        cache.Term();
        storage.Term();
        Open();
    }
    std::string Value(const osn::DkvsKey& k)
    {
        std::string bytes;
        DkvsDecipheredCache::ValueMetadata m{};
        return cache.GetCacheValue(k, bytes, m) ? bytes : "<none>";
    }
};

TEST(DkvsDecipheredCache, WithoutTablesItDoesNotOpen)
{
    DkvsDecipheredCache cache;
    EXPECT_FALSE(cache.Init({}, {}));
    EXPECT_FALSE(cache.UpdateCache(Key(1), "a", 1, Id(1), 5, false));
}

TEST(DkvsDecipheredCache, OnlyANewerTimestampReplacesAndTheOldRowGoes)
{
    CacheOnDisk c;
    EXPECT_TRUE(c.cache.UpdateCache(Key(1), "first", 5, Id(1), 100, false));
    EXPECT_FALSE(c.cache.UpdateCache(Key(1), "older", 5, Id(2), 99, false));
    EXPECT_FALSE(c.cache.UpdateCache(Key(1), "equal", 5, Id(3), 100, false));
    EXPECT_EQ(c.Value(Key(1)), "first");
    // Sealed bytes are the padded ciphertext: 7 value bytes make 16 stored ones.
    const std::string sealed = "sealed!-padded16";
    EXPECT_TRUE(c.cache.UpdateCache(Key(1), sealed.data(), 7, Id(4), 101, true));
    DkvsDecipheredCache::ValueMetadata m{};
    ASSERT_TRUE(c.cache.GetCacheValueMetadata(Key(1), m));
    EXPECT_EQ(m.timestamp, 101u);
    EXPECT_EQ(m.blob_id, Id(4));
    EXPECT_EQ(m.length, 7u);
    EXPECT_EQ(m.sealed, 1u);
    EXPECT_EQ(c.Value(Key(1)), sealed);
    EXPECT_FALSE(c.cache.ValueExists(Key(2)));
    EXPECT_EQ(c.Value(Key(2)), "<none>");
}

TEST(DkvsDecipheredCache, ANewVersionWithTheSameBlobIdKeepsItsRow)
{
    // One blob id for two versions (the same bytes 2^32 ms apart): the row written is the row
    // that would be deleted as the old one.
    CacheOnDisk c;
    ASSERT_TRUE(c.cache.UpdateCache(Key(1), "same", 4, Id(1), 100, false));
    ASSERT_TRUE(c.cache.UpdateCache(Key(1), "same", 4, Id(1), 100 + (1ull << 32), false));
    EXPECT_EQ(c.Value(Key(1)), "same");
}

TEST(DkvsDecipheredCache, EntriesSurviveAReopenAndTheirIdsAreRefusedForAnyKey)
{
    CacheOnDisk c;
    ASSERT_TRUE(c.cache.UpdateCache(Key(1), "one", 3, Id(1), 100, false));
    ASSERT_TRUE(c.cache.UpdateCache(Key(2), "two", 3, Id(2), 100, false));
    c.Reopen();
    EXPECT_EQ(c.Value(Key(1)), "one");
    EXPECT_FALSE(c.cache.UpdateCache(Key(3), "x", 1, Id(1), 500, false)) << "id cached at start-up";
    // Replacing key 2 frees its id from the start-up set.
    ASSERT_TRUE(c.cache.UpdateCache(Key(2), "new", 3, Id(9), 200, false));
    EXPECT_TRUE(c.cache.UpdateCache(Key(3), "x", 1, Id(2), 500, false));
    EXPECT_EQ(c.Value(Key(3)), "x");
}
} // namespace
