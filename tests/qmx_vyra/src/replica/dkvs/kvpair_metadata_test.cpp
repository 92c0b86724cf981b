// The records' layouts, the owner's signature over bytes 0 to 75, the expiry arithmetic of a key
// (unsigned, days adding up) and tasks made from and turned back into records.
#include "qmx_vyra/src/replica/dkvs/dkvs_value_metadata.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_local.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{
using osn::KVPairMetadataLocal;
using osn::KVPairMetadataNet;
using osn::KVPairMetadataPendingPoW;
// Unsigned and 64 bits wide, because 31 days are 2678400000 ms, which is more than a signed 32-bit
// number holds.
constexpr uint64_t DAY = 86400000;

TEST(KVPairMetadata, FieldsAtTheirOffsets)
{
    struct Case
    {
        const char* field;
        size_t at, expected;
    };
    // The local row starts with the 160 bytes of the network record and goes on without padding:
    // the flag at 160, the id at 161, the time at 161 + 32 = 193 and the expiry at 193 + 8 = 201.
    // With the 8 bytes of the expiry that makes 209, the row size used further down.
    const Case cases[] = {
        {"net timestamp", offsetof(KVPairMetadataNet, timestamp), 32},
        {"net blob size", offsetof(KVPairMetadataNet, blob_size), 40},
        {"net blob id", offsetof(KVPairMetadataNet, blob_id), 44},
        {"net signature", offsetof(KVPairMetadataNet, signature), 76},
        {"net work time", offsetof(KVPairMetadataNet, work_time), 140},
        {"net ttl", offsetof(KVPairMetadataNet, ttl_in_days), 148},
        {"net nonce", offsetof(KVPairMetadataNet, nonce), 152},
        {"local flag", offsetof(KVPairMetadataLocal, has_previous), 160},
        {"local previous id", offsetof(KVPairMetadataLocal, previous_blob_id), 161},
        {"local previous time", offsetof(KVPairMetadataLocal, previous_timestamp), 193},
        {"local expiry", offsetof(KVPairMetadataLocal, expiry), 201},
        {"task work time", offsetof(KVPairMetadataPendingPoW, work_time), 140},
        {"task target", offsetof(KVPairMetadataPendingPoW, target_days), 148},
        {"task nonce", offsetof(KVPairMetadataPendingPoW, nonce), 152},
        {"task minimum", offsetof(KVPairMetadataPendingPoW, minimum_days), 160},
        {"cache blob id", offsetof(osn::DkvsValueMetadata, blob_id), 8},
        {"cache length", offsetof(osn::DkvsValueMetadata, length), 40},
        {"cache sealed", offsetof(osn::DkvsValueMetadata, sealed), 44},
    };
    for(const Case& c : cases)
        EXPECT_EQ(c.at, c.expected) << c.field;
}

KVPairMetadataNet SignedRecord(const jxq::ED_PrivateKey& owner)
{
    KVPairMetadataNet r;
    // Zeroing the whole record first gives the proof's fields, which are not set here, a known
    // value.
    std::memset(&r, 0, sizeof(r));
    r.key = osn::DkvsKey::FromPrivateKey(owner, 1);
    r.timestamp = 1700000000000;
    r.blob_size = 96;
    for(uint32_t i = 0; i < 32; i++)
        r.blob_id.Bytes[i] = uint8_t(i);
    // Signing comes last, because the signature covers the key, timestamp, size and blob id as
    // they stand at this moment. A later change to one of them would make it invalid.
    r.Sign(owner);
    return r;
}

TEST(KVPairMetadata, TheSignatureCoversKeyTimestampSizeAndBlobId)
{
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(1);
    const KVPairMetadataNet signed_record = SignedRecord(owner);
    EXPECT_TRUE(signed_record.VerifySignature());
    // Every signed byte and every signature byte counts; the proof's fields are not signed.
    for(uint32_t at = 0; at < 140; at += 5)
    {
        KVPairMetadataNet r = signed_record;
        reinterpret_cast<uint8_t*>(&r)[at] ^= 0x10;
        EXPECT_FALSE(r.VerifySignature()) << "byte " << at;
    }
    KVPairMetadataNet r = signed_record;
    r.work_time = 5, r.ttl_in_days = 31, r.nonce = 99;
    EXPECT_TRUE(r.VerifySignature());
    // Signed by another owner's key, the record does not verify under its store key.
    KVPairMetadataNet forged = signed_record;
    forged.Sign(dkvs_test::OwnerKeyPair(2));
    EXPECT_FALSE(forged.VerifySignature());
}

TEST(KVPairMetadata, ExpiryOfAFirstRecordAndOfReplacements)
{
    KVPairMetadataNet r;
    std::memset(&r, 0, sizeof(r));
    r.work_time = 1000;
    r.ttl_in_days = 0;
    EXPECT_EQ(KVPairMetadataLocal::FromFirst(r).expiry, 1000u); // zero days: the work time
    r.ttl_in_days = 31;
    // This record, which expires at 1000 + 31 days, is the starting point of each case below.
    KVPairMetadataLocal local = KVPairMetadataLocal::FromFirst(r);
    EXPECT_EQ(local.expiry, 1000 + 31 * DAY);
    EXPECT_EQ(local.has_previous, 0);

    struct Case
    {
        const char* what;
        int64_t work_time;
        uint32_t days;
        uint64_t expiry;
    };
    // The new days are counted from the old expiry or the new work time, whichever is later. In
    // the first case 2000 lies before the expiry, so 31 + 15 gives 46 days after 1000. In the
    // second, day 50 is past day 31, so the one day is added to the work time and gives day 51.
    const Case cases[] = {
        {"a renewal before the expiry adds its days", 2000, 15, 1000 + 46 * DAY},
        {"one after it starts from its work time", int64_t(1000 + 50 * DAY), 1, 1000 + 51 * DAY},
        // A negative work time, as unsigned, is later than any expiry; the sum wraps.
        {"compared as unsigned numbers", -5, 1, uint64_t(-5) + DAY},
    };
    for(const Case& c : cases)
    {
        // Each case works on its own copy, so days added by one do not carry over to the next.
        KVPairMetadataLocal l = local;
        KVPairMetadataNet next = r;
        next.work_time = c.work_time, next.ttl_in_days = c.days;
        l.ReplaceCurrent(next);
        EXPECT_EQ(l.expiry, c.expiry) << c.what;
        // The new record replaces the old one whole, whichever of the two times the expiry was
        // counted from.
        EXPECT_EQ(0, std::memcmp(&l.current, &next, sizeof(next))) << c.what;
    }
}

TEST(KVPairMetadata, StoredRowsOfTheirSizesAndKey)
{
    KVPairMetadataNet r;
    std::memset(&r, 0, sizeof(r));
    r.key.Bytes[0] = 9;
    r.timestamp = 77;
    const KVPairMetadataLocal stored = KVPairMetadataLocal::FromFirst(r);
    osn::DkvsKey other = r.key;
    // The other key differs in its last byte only, so a comparison of fewer than 32 bytes would
    // miss it.
    other.Bytes[31] = 1;
    struct Case
    {
        const char* what;
        const void* key;
        size_t key_len, value_len;
        bool taken;
    };
    const Case cases[] = {
        {"the row", r.key.Bytes, 32, 209, true},
        {"a value a byte short", r.key.Bytes, 32, 208, false},
        {"a longer key", r.key.Bytes, 33, 209, false},
        {"another key's record", other.Bytes, 32, 209, false},
    };
    for(const Case& c : cases)
    {
        KVPairMetadataLocal out;
        // A row is taken only if the key is 32 bytes, the value is 209 bytes and the key inside
        // the value equals the key it is filed under.
        EXPECT_EQ(KVPairMetadataLocal::FromStoredRow(c.key, c.key_len, &stored, c.value_len, out), c.taken)
            << c.what;
        // The output is checked only for a row that was taken; the test says nothing about its
        // content after a refusal.
        if(c.taken)
        {
            EXPECT_EQ(0, std::memcmp(&out, &stored, sizeof(out))) << c.what;
        }
    }
}

TEST(KVPairMetadata, PreviousVersionKeptAndCleared)
{
    KVPairMetadataNet r;
    std::memset(&r, 0, sizeof(r));
    KVPairMetadataLocal local = KVPairMetadataLocal::FromFirst(r);
    osn::HashValue id;
    std::memset(id.Bytes, 0xAB, 32);
    local.KeepPrevious(id, 42);
    EXPECT_EQ(local.has_previous, 1);
    EXPECT_EQ(osn::HashValue(local.previous_blob_id), id);
    EXPECT_EQ(int64_t(local.previous_timestamp), 42);
    local.ClearPrevious();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&local);
    // Bytes 160 to 200 are the flag, the previous id and the previous time. All of them must be
    // zeroed, not just the flag; the loop stops short of the expiry at 201.
    for(uint32_t i = 160; i < 201; i++)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(KVPairMetadata, ATaskKeepsTheSignedPartAndTakesTheNewProof)
{
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(1);
    KVPairMetadataNet r = SignedRecord(owner);
    r.work_time = 11, r.ttl_in_days = 3, r.nonce = 12345;
    const KVPairMetadataPendingPoW task = KVPairMetadataPendingPoW::FromRecord(r, 31, 4);
    // The task and the record share their layout up to byte 148. There the task has its target
    // days where the record has its ttl, so the 3 days of the record give way to the target of 31.
    EXPECT_EQ(0, std::memcmp(&task, &r, 148)); // up to and with the work time
    EXPECT_EQ(uint32_t(task.target_days), 31u);
    EXPECT_EQ(uint64_t(task.nonce), 12345u);
    EXPECT_EQ(uint32_t(task.minimum_days), 4u);
    // The arguments are the new work time, the days achieved and the nonce found. They replace the
    // 11, 3 and 12345 of the record that the task was made from.
    const KVPairMetadataNet done = task.ToRecord(500, 15, 777);
    EXPECT_EQ(0, std::memcmp(&done, &r, 140));
    EXPECT_EQ(int64_t(done.work_time), 500);
    EXPECT_EQ(uint32_t(done.ttl_in_days), 15u);
    EXPECT_EQ(uint64_t(done.nonce), 777u);
    // The first 140 bytes, signature included, came through the task unchanged, so the record with
    // its new proof verifies without being signed again.
    EXPECT_TRUE(done.VerifySignature());
}
} // namespace
