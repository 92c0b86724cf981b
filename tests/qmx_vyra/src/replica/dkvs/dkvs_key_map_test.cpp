// Key-map updates over real tables: a first record and a newer one with the blob stored or
// missing (the earlier blob kept, then dropped), priorities 8 and 9, records that are not newer,
// forced keep-alives adding their days, and a forced proof of an earlier version refused.
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"

#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_records.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using osn::DkvsKey;
using osn::DkvsKeyMap;
using osn::HashValue;
using osn::KVPairMetadataLocal;
using osn::KVPairMetadataNet;
using osn::ValueGdsRequestPriority;
constexpr uint64_t DAY = 86400000;

HashValue Id(uint8_t byte)
{
    HashValue id;
    std::memset(id.Bytes, byte, 32);
    return id;
}

struct DkvsKeyMapTest : ::testing::Test
{
    dkvs_test::Tables tables;
    osn::DkvsBlobTable& blobs = tables.blobs;
    ext::RocksDB& entries = tables.entries;
    osn::DKVSTree tree;
    std::vector<std::pair<DkvsKey, ValueGdsRequestPriority>> requests;
    DkvsKeyMap map{tree, blobs, entries, [this](const DkvsKey& k, ValueGdsRequestPriority p) {
                       requests.push_back({k, p});
                   }};
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(1);

    void SetUp() override { ASSERT_TRUE(tables.open); }

    KVPairMetadataNet Record(int64_t timestamp, uint8_t blob, int64_t work_time = 1000, uint32_t days = 2)
    {
        return dkvs_test::SignedRecord(
            owner, {.timestamp = timestamp, .blob_byte = blob, .work_time = work_time, .ttl_in_days = days});
    }
    // A blob of 3 pages, so that deleting it has pages beyond the first to delete.
    void StoreBlob(const HashValue& id)
    {
        std::string bytes(600000, char(id.Bytes[0]));
        ASSERT_TRUE(blobs.SetPaged(id, bytes.data(), uint32_t(bytes.size())));
        map.Write([&](DkvsKeyMap::State& s) { s.available.insert(id); });
    }
    bool BlobStored(const HashValue& id)
    {
        std::string page;
        return blobs.GetPaged(id, 0, page) || blobs.GetPaged(id, 2, page);
    }
    bool Available(const HashValue& id)
    {
        return map.Read([&](const DkvsKeyMap::State& s) { return s.available.count(id) != 0; });
    }
    KVPairMetadataLocal Local(const DkvsKey& key)
    {
        KVPairMetadataLocal local;
        EXPECT_TRUE(map.Get(key, local));
        return local;
    }
    // The stored entry agrees with the map, and the tree holds the record's checksum.
    void ExpectStoredAndInTree(const KVPairMetadataLocal& local)
    {
        std::string stored;
        ASSERT_TRUE(entries.Get(ext::SliceValue(local.current.key.Bytes, 32), stored));
        ASSERT_EQ(stored.size(), 209u);
        EXPECT_EQ(0, std::memcmp(stored.data(), &local, 209));
        osn::DKVSTree::NodeData data;
        std::vector<DkvsKey> keys;
        ASSERT_TRUE(tree.GetNodeData(nullptr, 0, data, keys));
        EXPECT_EQ(data.crc, local.current.GetTreeChecksum()); // the only key
    }
    std::map<HashValue, DkvsKey> BlobIndex()
    {
        return map.Read([](const DkvsKeyMap::State& s) { return s.blob_index; });
    }
};

TEST_F(DkvsKeyMapTest, AFirstRecordWithItsBlobMissing)
{
    const KVPairMetadataNet r = Record(100, 0xA1);
    ASSERT_TRUE(map.Update(r, false));
    const KVPairMetadataLocal local = Local(r.key);
    EXPECT_EQ(local.has_previous, 0);
    EXPECT_EQ(uint64_t(local.expiry), 1000 + 2 * DAY);
    ExpectStoredAndInTree(local);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second, ValueGdsRequestPriority::SyncLocalMissing);
    EXPECT_EQ(BlobIndex().at(Id(0xA1)), DkvsKey(r.key));
}

TEST_F(DkvsKeyMapTest, AFirstRecordWhoseBlobIsStoredAsksForNothing)
{
    StoreBlob(Id(0xA1));
    ASSERT_TRUE(map.Update(Record(100, 0xA1), false));
    EXPECT_TRUE(requests.empty());
}

TEST_F(DkvsKeyMapTest, TheEarlierBlobIsKeptUntilTheNewOneIsStored)
{
    StoreBlob(Id(0xA1));
    const KVPairMetadataNet first = Record(100, 0xA1);
    ASSERT_TRUE(map.Update(first, false));
    // A newer version whose blob is missing: the stored one becomes the earlier version.
    ASSERT_TRUE(map.Update(Record(200, 0xB2), false));
    KVPairMetadataLocal local = Local(first.key);
    EXPECT_EQ(local.has_previous, 1);
    EXPECT_EQ(HashValue(local.previous_blob_id), Id(0xA1));
    EXPECT_EQ(int64_t(local.previous_timestamp), 100);
    EXPECT_TRUE(BlobStored(Id(0xA1)));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second, ValueGdsRequestPriority::SyncLocalOutdated);
    EXPECT_EQ(BlobIndex().size(), 1u);
    EXPECT_EQ(BlobIndex().count(Id(0xB2)), 1u);
    ExpectStoredAndInTree(local);

    // A newer one again whose blob is stored: both older blobs go, with the earlier version.
    StoreBlob(Id(0xC3));
    StoreBlob(Id(0xB2));
    ASSERT_TRUE(map.Update(Record(300, 0xC3), false));
    local = Local(first.key);
    EXPECT_EQ(local.has_previous, 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&local);
    for(uint32_t i = 160; i < 201; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    for(uint8_t gone : {0xA1, 0xB2})
    {
        EXPECT_FALSE(BlobStored(Id(gone))) << int(gone);
        EXPECT_FALSE(Available(Id(gone))) << int(gone); // nothing claims a deleted blob
    }
    EXPECT_TRUE(BlobStored(Id(0xC3)));
    EXPECT_EQ(BlobIndex().size(), 1u);
    ExpectStoredAndInTree(local);
}

TEST_F(DkvsKeyMapTest, AnEarlierBlobThatIsTheNewOneStays)
{
    StoreBlob(Id(0xA1));
    ASSERT_TRUE(map.Update(Record(100, 0xA1), false));
    ASSERT_TRUE(map.Update(Record(200, 0xB2), false)); // A1 kept as the earlier version
    ASSERT_TRUE(map.Update(Record(300, 0xA1), false)); // its blob comes back as current
    const KVPairMetadataLocal local = Local(Record(0, 0).key);
    EXPECT_EQ(local.has_previous, 0);
    EXPECT_TRUE(BlobStored(Id(0xA1)));
    EXPECT_TRUE(Available(Id(0xA1)));
}

TEST_F(DkvsKeyMapTest, RecordsThatAreNotNewerChangeNothing)
{
    StoreBlob(Id(0xB2));
    const KVPairMetadataNet current = Record(200, 0xB2);
    ASSERT_TRUE(map.Update(current, false));
    const KVPairMetadataLocal before = Local(current.key);
    for(const KVPairMetadataNet& r : {current, Record(100, 0xFF), Record(200, 0xB1)})
        EXPECT_FALSE(map.Update(r, false));
    const KVPairMetadataLocal after = Local(current.key);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
    EXPECT_TRUE(requests.empty());
    ExpectStoredAndInTree(after);
}

TEST_F(DkvsKeyMapTest, AForcedKeepAliveAddsItsDaysAndKeepsTheBlob)
{
    StoreBlob(Id(0xB2));
    const KVPairMetadataNet current = Record(200, 0xB2, 1000, 31);
    ASSERT_TRUE(map.Update(current, false));
    // A new proof of the same version, worked 10 days in: it is no newer than the record it
    // renews, but forced it is taken.
    KVPairMetadataNet renewed = Record(200, 0xB2, int64_t(1000 + 10 * DAY), 3);
    ASSERT_FALSE(map.Update(renewed, false));
    ASSERT_TRUE(map.Update(renewed, true));
    const KVPairMetadataLocal local = Local(current.key);
    EXPECT_EQ(uint64_t(local.expiry), 1000 + 31 * DAY + 3 * DAY);
    EXPECT_EQ(int64_t(local.current.work_time), int64_t(1000 + 10 * DAY));
    EXPECT_TRUE(BlobStored(Id(0xB2)));
    EXPECT_TRUE(Available(Id(0xB2)));
    EXPECT_EQ(BlobIndex().at(Id(0xB2)), DkvsKey(current.key));
    EXPECT_TRUE(requests.empty());
    ExpectStoredAndInTree(local);
}

// A proof finished after a newer version arrived must not put the older version back (nor delete
// the newer blob); a forced later version is taken.
TEST_F(DkvsKeyMapTest, AForcedProofOfAnEarlierVersionIsRefused)
{
    StoreBlob(Id(0xB2));
    StoreBlob(Id(0xA1));
    ASSERT_TRUE(map.Update(Record(200, 0xB2), false));
    const KVPairMetadataLocal before = Local(Record(0, 0).key);
    EXPECT_FALSE(map.Update(Record(100, 0xA1, 5000, 31), true));
    EXPECT_FALSE(map.Update(Record(200, 0xA1, 5000, 31), true)); // same time, smaller blob id
    const KVPairMetadataLocal after = Local(Record(0, 0).key);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
    EXPECT_TRUE(BlobStored(Id(0xB2)));
    EXPECT_TRUE(map.Update(Record(300, 0xA1), true));
    EXPECT_FALSE(BlobStored(Id(0xB2)));
}

TEST_F(DkvsKeyMapTest, AStoredEntryEntersTheMapIndexAndTree)
{
    KVPairMetadataLocal local = KVPairMetadataLocal::FromFirst(Record(100, 0xA1));
    map.Write([&](DkvsKeyMap::State& s) { map.EnterStored(s, local); });
    const KVPairMetadataLocal entered = Local(local.current.key);
    EXPECT_EQ(0, std::memcmp(&local, &entered, sizeof(local)));
    EXPECT_EQ(BlobIndex().at(Id(0xA1)), DkvsKey(local.current.key));
    uint32_t crc = 0;
    ASSERT_TRUE(tree.GetNodeCrc(nullptr, 0, crc));
    EXPECT_EQ(crc, local.current.GetTreeChecksum());
}
} // namespace

namespace
{
// Several receive threads apply records of the same keys in different orders beside readers: every
// key ends at its newest record, and the tree's root is the XOR of exactly those checksums.
TEST_F(DkvsKeyMapTest, ConcurrentUpdatesSettleOnTheNewest)
{
    constexpr int KEYS = 40, VERSIONS = 6, WRITERS = 3;
    std::vector<KVPairMetadataNet> records;
    for(int k = 0; k < KEYS; k++)
        for(int v = 1; v <= VERSIONS; v++)
            records.push_back(dkvs_test::SignedRecord(owner, {.slot = k,
                                                              .timestamp = 1000 * v,
                                                              .blob_byte = uint8_t(k * VERSIONS + v),
                                                              .work_time = 1000 * v}));
    std::latch start(WRITERS + 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for(int w = 0; w < WRITERS; w++)
        writers.emplace_back(
            [&, w]
            {
                std::vector<KVPairMetadataNet> mine = records;
                std::mt19937 rng(w);
                std::shuffle(mine.begin(), mine.end(), rng);
                start.arrive_and_wait();
                for(const KVPairMetadataNet& r : mine)
                    (void)map.Update(r, false);
            });
    std::thread reader(
        [&]
        {
            start.arrive_and_wait();
            while(!done.load())
            {
                KVPairMetadataLocal local;
                (void)map.Get(records[0].key, local);
                map.Read([](const DkvsKeyMap::State& s) { return s.blob_index.size(); });
            }
        });
    for(std::thread& t : writers)
        t.join();
    done = true;
    reader.join();
    uint32_t expected = 0;
    for(int k = 0; k < KEYS; k++)
    {
        const KVPairMetadataNet& newest = records[k * VERSIONS + VERSIONS - 1];
        const KVPairMetadataLocal local = Local(newest.key);
        EXPECT_EQ(0, std::memcmp(&local.current, &newest, sizeof(newest))) << k;
        expected ^= newest.GetTreeChecksum();
    }
    uint32_t root = 0;
    ASSERT_TRUE(tree.GetNodeCrc(nullptr, 0, root));
    EXPECT_EQ(root, expected);
    EXPECT_EQ(BlobIndex().size(), size_t(KEYS));
}
} // namespace
