// The store's gossip data slot, called as the gossip layer calls it: blobs that arrive, records
// the cloud delivers, first pieces offered and pages asked for.
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include "qmx_net/src/gdp/gdp_data_in_mem.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/gdp/gdp_fake_cloud.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_store_fixture.h"

#include <gtest/gtest.h>

namespace
{
using dkvs_test::Fetched;
using dkvs_test::OwnerKeyPair;
using dkvs_test::OwnerOf;
using dkvs_test::Secret;

// Copies 32 bytes from the store's hash type into the network layer's, so the source must hold at
// least 32.
jxq::HashValue AsHash(const uint8_t* bytes)
{
    jxq::HashValue h;
    std::memcpy(h.Bytes, bytes, 32);
    return h;
}

// A writer's store that made a version, and a reader's store that knows its record only.
struct Exchange : testing::Test
{
    fabric::Fabric net{4608};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    dkvs_test::StoreNode writer{core}, reader{core};
    jxq::MrcKeyPair owner = OwnerKeyPair(3);
    const osn::DkvsKey key = osn::DkvsKey::FromOwner(OwnerOf(owner), 1);
    osn::KVPairMetadataNet record{};
    std::string blob;

    void SetUp() override
    {
        ASSERT_TRUE(writer.Start());
        ASSERT_TRUE(reader.Start());
        Version(net.Clock().WallMs(), "the value");
    }
    // A new version at the writer, its record given to the reader as the cloud gives it.
    void Version(int64_t ts, const std::string& value)
    {
        // The order matters: the save is followed by Work, and only then is the metadata read, so
        // record is what the writer holds once its work has run. The reader is given that record
        // but not the blob, which leaves each test to deliver the blob in its own way.
        writer->SavePublic(1, owner, ts, value.data(), uint32_t(value.size()), Secret(3), 1);
        writer.Work();
        osn::KVPairMetadataLocal local;
        ASSERT_TRUE(writer->_GetKVPairMetadata(key, local));
        record = local.current;
        // Builds the blob a second time from the same key, value, secret and timestamp. The tests
        // hand it over under record.blob_id, so they rest on Build giving the same bytes as the
        // writer's save did.
        ASSERT_TRUE(
            osn::DkvsValueBlob::Build(key, value.data(), uint32_t(value.size()), Secret(3).Bytes, ts, blob));
        // A record arrives under its store key, while a blob arrives under its blob id (see
        // Whole). Both come in through the same call.
        reader->OnDataRecvUnfragmented(AsHash(key.Bytes), {1}, record.Bytes(), record.SIZE);
    }
    bool Whole(const std::string& bytes, const osn::HashValue& id)
    {
        return reader->OnDataRecvUnfragmented(
            AsHash(id.Bytes), {1}, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    }
    std::string Read()
    {
        std::string out;
        return reader->LoadPublic(1, OwnerOf(owner), Secret(3), out, nullptr, nullptr, true, false, true)
                   ? out
                   : "<none>";
    }
};

TEST_F(Exchange, ABlobArrivingTwiceIsStoredOnceAndAnswersItsReadersOnce)
{
    Fetched f;
    const osn_async_data_fetch fetch = f.Fetch(60000);
    std::string out;
    // The load fails for now because the reader knows the record but has no blob. The fetch it was
    // given stays behind as one waiting load.
    EXPECT_FALSE(reader->LoadPublic(1, OwnerOf(owner), Secret(3), out, nullptr, &fetch));
    EXPECT_EQ(reader->GetWaitingLoadCount(), 1u);
    // First assembled from pieces, then whole.
    jxq::GdpDataInMem* block = jxq::GdpDataInMem::Allocate(
        AsHash(record.blob_id.Bytes), uint32_t(blob.size()), jxq::GdpDataInMem::HEADER_SIZE, 0);
    ASSERT_NE(block, nullptr);
    std::memcpy(block->Bytes(), blob.data(), blob.size());
    // The test does not release the block after this call, unlike the pages it gets from
    // OnDataRequested.
    EXPECT_TRUE(reader->OnDataAssembled(block, {1}));
    // The second arrival is still accepted with true, although the value is stored by now. The
    // single entry in f.got shows that it did not call the reader's callback again.
    EXPECT_TRUE(Whole(blob, record.blob_id));
    EXPECT_EQ(f.got, std::vector<std::string>{"the value"});
    EXPECT_EQ(Read(), "the value");
    EXPECT_EQ(reader->GetWaitingLoadCount(), 0u);
}

TEST_F(Exchange, OnlyTheMissingBlobOfTheCurrentVersionIsWanted)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(blob.data());
    const jxq::HashValue id = AsHash(record.blob_id.Bytes);
    // A result other than 0 means that the blob is wanted. Here the upper 32 bits hold 36 and the
    // lower 32 bits are 0.
    EXPECT_EQ(reader->OnDataDiscovered(id, {1}, bytes, 1024, uint32_t(blob.size())), uint64_t(36) << 32);
    EXPECT_EQ(reader->OnDataDiscovered(id, {1}, bytes, 47, uint32_t(blob.size())), 0u)
        << "shorter than a header";
    // The blob of a version replaced while it travelled is not wanted any more.
    const std::string old_blob = blob;
    // The blob and its id are copied first, because Version overwrites both members of the
    // fixture.
    const osn::HashValue old_id = record.blob_id;
    // The clock has not moved since SetUp, so the extra millisecond is what makes this version
    // newer than the first.
    Version(net.Clock().WallMs() + 1, "a newer value");
    EXPECT_EQ(reader->OnDataDiscovered(id, {1}, bytes, 1024, uint32_t(old_blob.size())), 0u);
    // The return value is left aside; the Read below shows the effect, which is that the replaced
    // version's blob does not become readable.
    Whole(old_blob, old_id);
    EXPECT_EQ(Read(), "<none>");

    // The right id with a size field that does not match its length; the right size with the
    // wrong bytes (logged); then the blob itself.
    std::string wrong_size = blob + std::string(16, '\0');
    Whole(wrong_size, record.blob_id);
    std::string spoilt = blob;
    // Flipping one bit of the last byte keeps the length right, so only a check of the content can
    // tell this blob from the real one.
    spoilt.back() ^= 1;
    Whole(spoilt, record.blob_id);
    EXPECT_EQ(Read(), "<none>");
    // The refused blobs before this one came under the same id. They must leave nothing behind
    // that keeps the right blob from being stored.
    Whole(blob, record.blob_id);
    EXPECT_EQ(Read(), "a newer value");
    EXPECT_EQ(reader->OnDataDiscovered(AsHash(record.blob_id.Bytes), {1},
                                       reinterpret_cast<const uint8_t*>(blob.data()), 1024,
                                       uint32_t(blob.size())),
              0u)
        << "stored now";
}

TEST_F(Exchange, AnOlderRecordFromTheCloudChangesNothing)
{
    // A copy is needed for the comparison at the end, since Version assigns the fixture's record
    // anew.
    const osn::KVPairMetadataNet newer = record;
    Version(net.Clock().WallMs() - 1000, "older");
    osn::KVPairMetadataLocal local;
    ASSERT_TRUE(reader->_GetKVPairMetadata(key, local));
    // The whole record is compared byte by byte, so the signature and the proof's fields must be
    // unchanged as well as the timestamp.
    EXPECT_EQ(std::memcmp(&local.current, &newer, sizeof(newer)), 0);
}

TEST_F(Exchange, PagesAreServedWhileTheyExist)
{
    const std::string value(600000, 'p'); // a blob of 3 pages
    Version(net.Clock().WallMs() + 5, value);
    const jxq::HashValue id = AsHash(record.blob_id.Bytes);
    std::string served;
    for(uint32_t page = 0; page < 3; page++)
    {
        jxq::GdpDataPage* p = writer->OnDataRequested(id, {1}, page);
        ASSERT_NE(p, nullptr) << page;
        // Total is the size of the whole blob on each page, while Length is the number of bytes in
        // that page. Appending the pages in index order must give the blob back exactly.
        EXPECT_EQ(p->Total, blob.size());
        EXPECT_EQ(p->PageIndex, page);
        EXPECT_EQ(p->GetColdDataPadding(), 4u);
        served.append(reinterpret_cast<const char*>(p->Data), p->Length);
        // A page that was handed out is released by its caller, once its bytes have been copied.
        p->Release();
    }
    EXPECT_EQ(served, blob);
    // With 3 pages the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(writer->OnDataRequested(id, {1}, 3), nullptr);
    EXPECT_EQ(writer->OnDataRequested(id, {1}, 5), nullptr);
    // The low 16 bits of 65536 are 0, so an index cut to 16 bits would wrongly serve the first
    // page here.
    EXPECT_EQ(writer->OnDataRequested(id, {1}, 65536), nullptr);
    EXPECT_EQ(reader->OnDataRequested(id, {1}, 0), nullptr) << "the reader has not got it";
}

TEST_F(Exchange, AnExpiredValueThatThisNodeKeepsAliveIsNotServed)
{
    // A second key, not kept alive; then both versions (of 1 day) expire.
    writer->SavePublic(2, owner, net.Clock().WallMs(), "other", 5, Secret(3), 1);
    writer.Work();
    osn::KVPairMetadataLocal other;
    ASSERT_TRUE(writer->_GetKVPairMetadata(osn::DkvsKey::FromOwner(OwnerOf(owner), 2), other));
    // Only slot 1 is marked as kept alive. Slot 2 stays unmarked, so the two blobs can be told
    // apart once both have expired.
    writer->MaintainKeyAlive(1, OwnerOf(owner), 2, 31);
    const jxq::HashValue kept = AsHash(record.blob_id.Bytes), not_kept = AsHash(other.current.blob_id.Bytes);
    jxq::GdpDataPage* p = writer->OnDataRequested(kept, {1}, 0);
    ASSERT_NE(p, nullptr) << "alive yet";
    p->Release();
    // Two days are well past the one day that both versions were saved for.
    net.Clock().Advance(2 * int64_t(osn::DKVS_DAY_MS));
    EXPECT_EQ(writer->OnDataRequested(kept, {1}, 0), nullptr);
    p = writer->OnDataRequested(not_kept, {1}, 0);
    ASSERT_NE(p, nullptr) << "expired, but nobody here renews it";
    p->Release();
}
} // namespace

namespace
{
// The cloud behind the gossip layer: keys asked for, finished records handed up.
TEST(DkvsCloud, KeysAreAskedForAndFinishedRecordsHandedUp)
{
    fabric::Fabric net{4609};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("c", 5000, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP));
    gdp_test::RecordingCloud cloud;
    jxq::GossipDataPropagation& gdp = *core.GetGossipData();
    gdp.SetCloudClient(&cloud);
    gdp.Permissions(1).CloudDownload = gdp.Permissions(1).CloudUpload = true;
    {
        // The inner braces end the node's life before the cloud client is taken away and the core
        // is stopped.
        dkvs_test::StoreNode node{core};
        ASSERT_TRUE(node.Start(gdp.Join(dht_test::Id(777), 8, "dkvs")));
        const jxq::MrcKeyPair owner = OwnerKeyPair(9);
        std::string out;
        // Nothing is stored under this key yet, so the load fails, but it makes the gossip layer
        // ask the cloud for the key once, even without a callback.
        EXPECT_FALSE(node->LoadPublic(2, OwnerOf(owner), Secret(9), out, nullptr, nullptr));
        ASSERT_EQ(cloud.Count("keyed download"), 1u);
        const osn::DkvsKey key = osn::DkvsKey::FromOwner(OwnerOf(owner), 2);
        EXPECT_EQ(std::memcmp(cloud.calls[0].hash.Bytes, key.Bytes, 32), 0);

        node->SavePublic(2, owner, net.Clock().WallMs(), "up", 2, Secret(9), 1);
        node.Work();
        ASSERT_EQ(cloud.Count("keyed upload"), 1u);
        osn::KVPairMetadataLocal local;
        ASSERT_TRUE(node->_GetKVPairMetadata(key, local));
        // The upload goes out under the blob id, whereas the download above was asked for under
        // the store key.
        EXPECT_EQ(std::memcmp(cloud.calls.back().hash.Bytes, local.current.blob_id.Bytes, 32), 0);
        // The store holds one blob at this point, so pushing everything adds exactly one upload to
        // the one made by the save.
        node->_PushAllToCloud();
        EXPECT_EQ(cloud.Count("keyed upload"), 2u) << "every stored blob with its record";
    }
    // cloud is declared after net and so is destroyed before it. The gossip layer has to drop its
    // pointer while the object still exists.
    gdp.SetCloudClient(nullptr);
    core.Stop();
}
} // namespace
