// The relay's media store on relay cores of the fabric: what Save makes and refuses, one blob and
// one hash for the same media anywhere, the rules for discovered records, the missing set and the
// gossip hooks, availability, pending loads, export names, retention and the rebuilt blob, expiry
// and clean-up, the workload, the delayed state, blob work values, and A's photo on its way to B,
// who exports it, and to the stranger C, who keeps only the blob.
#include "qmx_net/src/mrc/mrc_media_core.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/progress_report.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "tests/qmx_net/src/mrc/relay_core_nodes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
using jxq::GdpData;
using jxq::HashValue;
using jxq::MrcMediaOffload;
using jxq::MrcMediaOffloadItem;
using jxq::MrcMediaRelayCore;
using jxq::_details::MrcMediaBlobPow;
using mrc_test::RelayCores;

constexpr int64_t MINUTE_MS = 60000;

// Only a view: the result points into the string and owns nothing. With a temporary argument it
// holds until the end of the full expression, which covers the call it is passed to.
GdpData Data(const std::string& bytes) { return GdpData{uint32_t(bytes.size()), (uint8_t*)bytes.data()}; }

// Takes over the buffer and frees it, so it is for results of Load and must not be given a view
// made by Data. A second call with the same value would free the memory twice.
std::string Bytes(GdpData d)
{
    std::string s(reinterpret_cast<const char*>(d.Data), d.Length);
    rt::_details::Free8AL(d.Data);
    return s;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A blob made as a sender would, with a record of the given time and days, its nonce found.
struct Blob
{
    std::string plain, encrypted;
    MrcMediaOffloadItem item{};
    const MrcMediaOffload& Record() const { return item.offload; }
    const HashValue& Hash() const { return item.offload.gdp_hash; }
};

// The order matters: the key is the hash of the plain bytes, the blob's name is the hash of the
// encrypted bytes, and the nonce is found once the rest of the record is set. Stamp and days are
// free, so a test can make records that are already expired or start in the future.
Blob MakeBlob(const std::string& plain, uint32_t minute_stamp, uint16_t days)
{
    Blob b;
    b.plain = plain;
    ext::ipp::Sha256(plain.data(), plain.size(), b.item.data_hash.Bytes);
    MrcMediaOffload& r = b.item.offload;
    // Rounds up to whole blocks of 16 bytes and notes the surplus. 3000 bytes become 3008 with
    // padding 8; 16 bytes stay 16 with padding 0.
    r.size = uint32_t((plain.size() + 15) / 16 * 16);
    r.padding = uint8_t(r.size - plain.size());
    r.minute_stamp = minute_stamp, r.DTL = days, r.content_type = 5;
    b.encrypted = plain;
    // Grown with zeros to the padded size before the cipher runs, because it works in place and
    // reads and writes r.size bytes.
    b.encrypted.resize(r.size, '\0');
    EXPECT_TRUE(jxq::_details::MrcMediaBlobCipher(b.item.data_hash, b.encrypted.data(), b.encrypted.data(),
                                                  r.size, true));
    ext::ipp::Sha256(b.encrypted.data(), b.encrypted.size(), r.gdp_hash.Bytes);
    // A test that changes the stamp or the days afterwards has to search again, as the old nonce
    // was found for the old fields.
    r.pow_nonce = MrcMediaBlobPow::SearchNonce(r);
    return b;
}

class MediaStore : public testing::Test
{
protected:
    // Declared ahead of the three references, since members are initialized in declaration order
    // and the references are taken from its relays.
    RelayCores r;
    MrcMediaRelayCore& a = *r.Relay(0).GetMediaCore();
    MrcMediaRelayCore& b = *r.Relay(1).GetMediaCore();
    MrcMediaRelayCore& c = *r.Relay(2).GetMediaCore();
    testing_support::TempFolder tmp;

    // Whole minutes of the network time, rounded down, in the unit of minute_stamp. The first
    // node's clock serves for all three stores.
    uint32_t Minute() { return uint32_t(r.cores[0]->GetNetworkTime() / MINUTE_MS); }
    MrcMediaOffloadItem Save(MrcMediaRelayCore& store, const std::string& plain)
    {
        MrcMediaOffloadItem item{};
        EXPECT_TRUE(store.Save(7, Data(plain), item, nullptr, 0));
        return item;
    }
    // A missing record fails the test but still returns a zeroed item, because a function with a
    // return value cannot use ASSERT.
    MrcMediaOffloadItem Stored(MrcMediaRelayCore& store, const HashValue& hash)
    {
        MrcMediaOffloadItem item{};
        EXPECT_TRUE(store.LoadMediaOffloaded(hash, item));
        return item;
    }
};

TEST_F(MediaStore, SaveRoundsToBlocksEncryptsAndRefusesEmptyOrTooLarge)
{
    struct Case
    {
        uint32_t length;
        bool saved;
        uint32_t size;
        uint8_t padding;
    };
    // The lengths sit on the edges of a block: 1 needs 15 bytes of padding, 16 needs none and 17
    // opens a second block, giving size 32 and padding 15. The two refused lengths are zero and
    // one byte above the limit.
    for(const Case& k : {Case{1, true, 16, 15}, Case{16, true, 16, 0}, Case{17, true, 32, 15},
                         Case{0, false, 0, 0}, Case{MrcMediaRelayCore::MEDIA_MAX + 1, false, 0, 0}})
    {
        const std::string plain(k.length, char('a' + k.length % 26));
        MrcMediaOffloadItem item{};
        ASSERT_EQ(a.Save(9, Data(plain), item, nullptr, 0), k.saved) << k.length;
        if(!k.saved)
            continue;
        const MrcMediaOffload& rec = item.offload;
        EXPECT_EQ(rec.size, k.size);
        EXPECT_EQ(rec.padding, k.padding);
        // Save is given no number of days, so this is the lifetime the store chooses itself.
        EXPECT_EQ(rec.DTL, 3);
        EXPECT_EQ(rec.content_type, 9);
        EXPECT_EQ(rec.minute_stamp, Minute());
        EXPECT_TRUE(MrcMediaRelayCore::CheckOffloadPow(rec));
        HashValue key;
        ext::ipp::Sha256(plain.data(), plain.size(), key.Bytes);
        EXPECT_EQ(item.data_hash, key);
        std::string blob;
        ASSERT_TRUE(a.LoadEncryptedData(rec.gdp_hash, blob));
        HashValue blob_hash;
        ext::ipp::Sha256(blob.data(), blob.size(), blob_hash.Bytes);
        EXPECT_EQ(blob_hash, rec.gdp_hash);
        // The loaded bytes must have the original length, so the padding has been cut off again.
        EXPECT_EQ(Bytes(a.Load(rec.gdp_hash, nullptr, 1)), plain);
        EXPECT_EQ(a.GetAvailability(rec.gdp_hash), 1000);
    }
}

TEST_F(MediaStore, TheSameMediaIsOneBlobUnderOneHashOnTwoNodes)
{
    // 5000 bytes are padded to 5008. Since the key comes from the content alone, two nodes that
    // share nothing make the same encrypted bytes and therefore the same hash.
    const std::string photo(5000, 'q');
    const MrcMediaOffloadItem first = Save(a, photo), on_b = Save(b, photo);
    EXPECT_EQ(first.offload.gdp_hash, on_b.offload.gdp_hash);
    EXPECT_EQ(first.data_hash, on_b.data_hash);
    // Saved again in the same minute: the store finds its item and writes nothing.
    const MrcMediaOffloadItem second = Save(a, photo);
    EXPECT_EQ(second.offload.gdp_hash, first.offload.gdp_hash);
    // An unchanged nonce shows that the record of the first Save is still the one stored.
    EXPECT_EQ(Stored(a, first.offload.gdp_hash).offload.pow_nonce, first.offload.pow_nonce);
}

TEST_F(MediaStore, DiscoveredRecordsNeedAValidProofAndAKeyOrAFutureExpiry)
{
    const uint32_t now = Minute();
    // Stamped four days ago with three days to live, so it ended a day ago.
    const Blob expired = MakeBlob("old", now - 4 * 1440, 3);
    const Blob fresh = MakeBlob("new", now, 3);
    Blob forged = MakeBlob("forged", now, 3);
    // One bit turned over usually breaks the proof, but the new nonce may meet the target by
    // chance. The test then skips, after the checks that do not depend on the forged record.
    forged.item.offload.pow_nonce ^= 1;
    const HashValue zero{};
    EXPECT_FALSE(c.MediaOffloadDiscovered(expired.Record(), nullptr, nullptr));
    // The same expired record that was just refused is taken once its key comes with it.
    EXPECT_TRUE(c.MediaOffloadDiscovered(expired.Record(), &expired.item.data_hash, nullptr));
    // A null key marks a record to relay only, and is accepted below. A key that is present but
    // zero is refused, even though the record is fresh.
    EXPECT_FALSE(c.MediaOffloadDiscovered(fresh.Record(), &zero, nullptr));
    if(MrcMediaRelayCore::CheckOffloadPow(forged.Record()))
        GTEST_SKIP() << "the flipped nonce happens to meet the target";
    EXPECT_FALSE(c.MediaOffloadDiscovered(forged.Record(), nullptr, nullptr));
    EXPECT_TRUE(c.MediaOffloadDiscovered(fresh.Record(), nullptr, nullptr));
    EXPECT_TRUE(Stored(c, fresh.Hash()).data_hash.IsZero());
    // A key that comes later is taken into the relay-only item.
    EXPECT_TRUE(c.MediaOffloadDiscovered(fresh.Record(), &fresh.item.data_hash, nullptr));
    EXPECT_EQ(Stored(c, fresh.Hash()).data_hash, fresh.item.data_hash);
}

// A later record valid for longer moves the item's expiry to its time; the item keeps its DTL.
TEST_F(MediaStore, ALongerLivedRecordMovesTheExpiryAndKeepsTheDays)
{
    const uint32_t now = Minute();
    const Blob held = MakeBlob("media", now, 3);
    ASSERT_TRUE(c.MediaOffloadDiscovered(held.Record(), nullptr, nullptr));
    Blob later = held;
    // The held record ends three days from now. This one starts in four days and lasts one, so it
    // ends on day five and is the later of the two despite its smaller DTL.
    later.item.offload.minute_stamp = now + 4 * 1440, later.item.offload.DTL = 1;
    later.item.offload.pow_nonce = MrcMediaBlobPow::SearchNonce(later.Record());
    ASSERT_TRUE(c.MediaOffloadDiscovered(later.Record(), nullptr, nullptr));
    const MrcMediaOffload stored = Stored(c, held.Hash()).offload;
    EXPECT_EQ(stored.minute_stamp, now + 4 * 1440);
    EXPECT_EQ(stored.DTL, 3);
    // The stored record now joins the new stamp with the old days, a combination neither sender
    // made, and it still has to pass the proof check.
    EXPECT_TRUE(MrcMediaRelayCore::CheckOffloadPow(stored));
}

TEST_F(MediaStore, GossipHooksTakeBlobsOfKnownItemsUpToTheLimit)
{
    const Blob known = MakeBlob("known media", Minute(), 3), unknown = MakeBlob("unknown", Minute(), 3);
    // An offer is accepted before any record of the blob is known; the record is asked for only
    // when the bytes arrive. The size limit itself is excluded here: MEDIA_MAX - 1 is taken,
    // MEDIA_MAX is not.
    EXPECT_EQ(c.OnDataDiscovered(known.Hash(), jxq::MRC_HINT, nullptr, 0, MrcMediaRelayCore::MEDIA_MAX - 1),
              jxq::GDP_DISCOVERED_ACCEPT);
    EXPECT_EQ(c.OnDataDiscovered(known.Hash(), jxq::MRC_HINT, nullptr, 0, MrcMediaRelayCore::MEDIA_MAX), 0u);
    // A blob nobody recorded is dropped; a recorded one is kept and then declined when offered.
    EXPECT_TRUE(c.OnDataRecvUnfragmented(unknown.Hash(), jxq::MRC_HINT,
                                         (const uint8_t*)unknown.encrypted.data(),
                                         uint32_t(unknown.encrypted.size())));
    std::string blob;
    EXPECT_FALSE(c.LoadEncryptedData(unknown.Hash(), blob));
    ASSERT_TRUE(c.MediaOffloadDiscovered(known.Record(), nullptr, nullptr));
    c.OnDataRecvUnfragmented(known.Hash(), jxq::MRC_HINT, (const uint8_t*)known.encrypted.data(),
                             uint32_t(known.encrypted.size()));
    EXPECT_TRUE(c.LoadEncryptedData(known.Hash(), blob));
    EXPECT_EQ(blob, known.encrypted);
    // At 32 bytes the size cannot be the reason for declining; the blob is already held.
    EXPECT_EQ(c.OnDataDiscovered(known.Hash(), jxq::MRC_HINT, nullptr, 0, 32), 0u);
    // Pages are served from the blob; an absent blob is remembered as missing and answered so.
    jxq::GdpDataPage* page = c.OnDataRequested(known.Hash(), jxq::MRC_HINT, 0);
    ASSERT_NE(page, nullptr);
    // The padded blob is only 16 bytes, so page 0 carries all of it and Length equals Total.
    EXPECT_EQ(std::string((const char*)page->Data, page->Length), known.encrypted);
    EXPECT_EQ(page->Total, known.encrypted.size());
    // The page belongs to the caller, who gives it back with Release.
    page->Release();
    EXPECT_EQ(c.OnDataRequested(unknown.Hash(), jxq::MRC_HINT, 0), nullptr);
    EXPECT_TRUE(c._IsMissingRequested(unknown.Hash()));
    // The last argument marks the blob as made on this node. Setting it answers the earlier
    // request, so the hash leaves the missing set.
    c._Set(unknown.Hash(), (const uint8_t*)unknown.encrypted.data(), uint32_t(unknown.encrypted.size()),
           true);
    EXPECT_FALSE(c._IsMissingRequested(unknown.Hash())); // taken, as it is local
}

TEST_F(MediaStore, AvailabilityInEachState)
{
    const MrcMediaOffloadItem saved = Save(a, "plain copy here");
    EXPECT_EQ(a.GetAvailability(saved.offload.gdp_hash), 1000);
    const Blob relayed = MakeBlob("relay only", Minute(), 3), keyed = MakeBlob("keyed", Minute(), 3);
    ASSERT_TRUE(c.MediaOffloadDiscovered(relayed.Record(), nullptr, nullptr));
    // Without a key and without the blob, a known record answers the same as a hash never seen.
    // Only a key moves the answer to -1.
    EXPECT_EQ(c.GetAvailability(relayed.Hash()), -2);
    EXPECT_EQ(c.GetAvailability(MakeBlob("never seen", Minute(), 3).Hash()), -2);
    ASSERT_TRUE(c.MediaOffloadDiscovered(keyed.Record(), &keyed.item.data_hash, nullptr));
    EXPECT_EQ(c.GetAvailability(keyed.Hash()), -1); // asked for, no download under way
    c.Term();
    EXPECT_EQ(c.GetAvailability(saved.offload.gdp_hash), -2);
}

// Counts the calls and keeps the bytes of the last one. A null pointer is noted apart from the
// data, so an ended wait is not confused with empty media.
struct FetchRecorder
{
    int calls = 0;
    bool null = false;
    std::string data;
    static void On(void* cookie, const GdpData* d)
    {
        auto* self = static_cast<FetchRecorder*>(cookie);
        self->calls++;
        self->null = !d;
        if(d)
            self->data.assign(reinterpret_cast<const char*>(d->Data), d->Length);
    }
};

TEST_F(MediaStore, PendingLoadsCompleteWhenTheBlobComesAndEndEmptyWhenCancelled)
{
    const Blob photo = MakeBlob(std::string(3000, 'z'), Minute(), 3), other = MakeBlob("other", Minute(), 3);
    ASSERT_TRUE(c.MediaOffloadDiscovered(photo.Record(), &photo.item.data_hash, nullptr));
    ASSERT_TRUE(c.MediaOffloadDiscovered(other.Record(), &other.item.data_hash, nullptr));
    FetchRecorder waits, cancelled;
    jxq::GdpAsyncDataFetch fetch{&FetchRecorder::On, &waits, 0};
    // The blob is absent, so Load returns no data at once and queues the callback instead. The
    // callback must not run before the blob is there.
    EXPECT_EQ(c.Load(photo.Hash(), &fetch, 50).Data, nullptr);
    EXPECT_EQ(c._PendingLoadCount(photo.Hash()), 1u);
    EXPECT_EQ(waits.calls, 0);
    // Storing the blob completes the wait within this call: it is decrypted with the recorded key,
    // the 8 bytes of padding are dropped, the callback runs once and the queue entry goes.
    c._Set(photo.Hash(), (const uint8_t*)photo.encrypted.data(), uint32_t(photo.encrypted.size()), false);
    EXPECT_EQ(waits.calls, 1);
    EXPECT_EQ(waits.data, photo.plain);
    EXPECT_EQ(c._PendingLoadCount(photo.Hash()), 0u);
    EXPECT_EQ(Bytes(c.Load(photo.Hash(), nullptr, 1)), photo.plain); // now from the plain copy

    jxq::GdpAsyncDataFetch later{&FetchRecorder::On, &cancelled, 0};
    c.Load(other.Hash(), &later, 50);
    // Only the second load is still waiting here, so the first recorder cannot be called again.
    c.CancelPendingLoads(true);
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_TRUE(cancelled.null);
    EXPECT_EQ(c._PendingLoadCount(other.Hash()), 0u);
}

TEST_F(MediaStore, ExportTakesTheFirstFreeNameOrAFileThatHoldsTheMedia)
{
    const std::string photo(777, 'j');
    const HashValue hash = Save(a, photo).offload.gdp_hash;
    const std::string path = tmp / "photo.jpg";
    rt::String chosen;
    ASSERT_TRUE(a.Export(hash, path.c_str(), &chosen));
    EXPECT_EQ(std::string(chosen.Begin(), chosen.GetLength()), path);
    ASSERT_TRUE(a.Export(hash, path.c_str(), &chosen)); // already there: the same name
    EXPECT_EQ(std::string(chosen.Begin(), chosen.GetLength()), path);
    // The temporary stream is closed at the end of this statement, so the next Export sees the new
    // contents, finds them different and moves on to photo_1.jpg.
    std::ofstream(path, std::ios::trunc) << "something else";
    ASSERT_TRUE(a.Export(hash, path.c_str(), &chosen));
    EXPECT_EQ(std::string(chosen.Begin(), chosen.GetLength()), tmp / "photo_1.jpg");
    EXPECT_EQ(ReadFile(tmp / "photo_1.jpg"), photo);
    EXPECT_EQ(ReadFile(path), "something else");
    // Passing null for the chosen name turns off the search for a free one, and the file at the
    // path is overwritten.
    ASSERT_TRUE(a.Export(hash, path.c_str(), nullptr)); // without a choice the path is replaced
    EXPECT_EQ(ReadFile(path), photo);
    EXPECT_FALSE(a.Export(MakeBlob("absent", Minute(), 3).Hash(), path.c_str(), &chosen));
}

// An expired relay-only item goes with its blob; an expired item with a key keeps its record and
// plain copy and loses only the blob, which retention rebuilds.
TEST_F(MediaStore, ExpiryDropsRelayedItemsAndTheBlobsOfKeyedOnes)
{
    const uint32_t now = Minute();
    // With zero days the record ends at its own stamp, one minute ahead. It is still accepted
    // without a key now, and is expired once the network has run for three minutes.
    const Blob relayed = MakeBlob("soon gone", now + 1, 0); // valid for a minute more
    // Expired a day ago already, and let in only because its key is given.
    const Blob keyed = MakeBlob("keep my plain copy", now - 4 * 1440, 3);
    ASSERT_TRUE(c.MediaOffloadDiscovered(relayed.Record(), nullptr, nullptr));
    ASSERT_TRUE(c.MediaOffloadDiscovered(keyed.Record(), &keyed.item.data_hash, nullptr));
    for(const Blob* blob : {&relayed, &keyed})
        c._Set(blob->Hash(), (const uint8_t*)blob->encrypted.data(), uint32_t(blob->encrypted.size()), false);
    EXPECT_EQ(c.GetWorkload().TotalCount, 1); // the expired keyed item does not count
    r.net.Run(3 * MINUTE_MS);
    // Called directly, so the test does not depend on when the store would shrink by itself.
    c._Shrink();
    MrcMediaOffloadItem item;
    std::string blob;
    EXPECT_FALSE(c.LoadMediaOffloaded(relayed.Hash(), item));
    EXPECT_FALSE(c.LoadEncryptedData(relayed.Hash(), blob));
    EXPECT_TRUE(c.LoadMediaOffloaded(keyed.Hash(), item));
    EXPECT_FALSE(c.LoadEncryptedData(keyed.Hash(), blob));
    EXPECT_EQ(c.GetWorkload().TotalCount, 0);
    EXPECT_EQ(c.GetWorkload().TotalBytes, 0);

    MrcMediaOffloadItem retained;
    // The blob is encrypted again from the plain copy under the key from its content, so it comes
    // out byte for byte the same and keeps its hash. The returned record has five days and the
    // present minute, which takes a new nonce.
    ASSERT_TRUE(r.Relay(2).RetainMedia(keyed.Hash(), 5, retained));
    EXPECT_TRUE(c.LoadEncryptedData(keyed.Hash(), blob));
    EXPECT_EQ(blob, keyed.encrypted);
    EXPECT_EQ(retained.offload.DTL, 5);
    EXPECT_EQ(retained.offload.minute_stamp, Minute());
    EXPECT_TRUE(MrcMediaRelayCore::CheckOffloadPow(retained.offload));
    EXPECT_EQ(Stored(c, keyed.Hash()).offload.DTL, 3); // the store keeps its own record
    // Nothing is left to rebuild from: this item never had a key, and its record and blob are
    // gone.
    EXPECT_FALSE(r.Relay(2).RetainMedia(relayed.Hash(), 5, retained));
}

TEST_F(MediaStore, CleanUpDeletesTheBlobsOfItemsNoLongerKept)
{
    const uint32_t now = Minute();
    const Blob relayed = MakeBlob("relayed then expired", now + 1, 0);
    ASSERT_TRUE(c.MediaOffloadDiscovered(relayed.Record(), nullptr, nullptr));
    c._Set(relayed.Hash(), (const uint8_t*)relayed.encrypted.data(), uint32_t(relayed.encrypted.size()),
           false);
    // Saved on this node for three days, so it outlives the three minutes and shows that the
    // clean-up picks by expiry.
    const MrcMediaOffloadItem kept = Save(c, "mine");
    r.net.Run(3 * MINUTE_MS);
    os::ProgressReport report;
    report.Reset(100);
    c.CleanUnusefulData(report);
    std::string blob;
    EXPECT_FALSE(c.LoadEncryptedData(relayed.Hash(), blob));
    EXPECT_TRUE(c.LoadEncryptedData(kept.offload.gdp_hash, blob));
    EXPECT_NEAR(report.progress, 1.0, 1e-9);
}

TEST_F(MediaStore, TheWorkloadIsCountedOnFirstAskAndFollowsChanges)
{
    Save(a, "one");
    // The item was saved before the first question, so the count has to find what is already
    // stored. Sizes are the padded ones: three bytes count as 16.
    const jxq::MrcMediaWorkload first = a.GetWorkload();
    EXPECT_EQ(first.TotalCount, 1);
    EXPECT_EQ(first.TotalBytes, 16);
    EXPECT_EQ(first.AvailableCount, 1);
    EXPECT_EQ(first.MissingCount, 0);
    const Blob relayed = MakeBlob("not here yet", Minute(), 3);
    // A record alone raises the total and the missing figures together, here to 32 and 16 bytes,
    // as its blob has not come.
    ASSERT_TRUE(a.MediaOffloadDiscovered(relayed.Record(), nullptr, nullptr));
    const jxq::MrcMediaWorkload second = a.GetWorkload();
    EXPECT_EQ(second.TotalCount, 2);
    EXPECT_EQ(second.MissingCount, 1);
    EXPECT_EQ(second.MissingBytes, 16);
    rt::String text;
    a.GetWorkload(text);
    // The key names are compared letter by letter, so whatever reads this text depends on them
    // exactly as spelt.
    EXPECT_EQ(std::string(text.Begin(), text.GetLength()),
              R"({"HVS_TotoalCount":2,"HVS_TotalBytes":32,"HVS_MissingCount":1,"HVS_MissingBytes":16})");
}

TEST_F(MediaStore, ADelayedStoreRecordsAndLoadsButRefusesTheGossipHooks)
{
    const MrcMediaOffloadItem saved = Save(c, "before the delay");
    c.Term();
    // The same core starts again after Term, with true for the delayed state. The references held
    // by the fixture stay usable because the object is not replaced.
    ASSERT_TRUE(c.Init(r.swarm_ids[2], r.factories[2]->CreateMediaRelayStorage(), true));
    EXPECT_TRUE(r.Relay(2).IsMediaCoreDelayed());
    const Blob blob = MakeBlob("while delayed", Minute(), 3);
    EXPECT_TRUE(c.MediaOffloadDiscovered(blob.Record(), &blob.item.data_hash, nullptr));
    EXPECT_FALSE(c.OnDataRecvUnfragmented(blob.Hash(), jxq::MRC_HINT, (const uint8_t*)blob.encrypted.data(),
                                          uint32_t(blob.encrypted.size())));
    EXPECT_EQ(c.OnDataDiscovered(blob.Hash(), jxq::MRC_HINT, nullptr, 0, 32), 0u);
    // This media was saved on the node before the delay; the page is still withheld until the
    // store resumes.
    EXPECT_EQ(c.OnDataRequested(saved.offload.gdp_hash, jxq::MRC_HINT, 0), nullptr);
    MrcMediaOffloadItem saved_now{};
    EXPECT_TRUE(c.Save(1, Data("saved while delayed"), saved_now, nullptr, 0));
    EXPECT_EQ(Bytes(c.Load(saved_now.offload.gdp_hash, nullptr, 1)), "saved while delayed");
    r.Relay(2).ResumeMediaCore();
    EXPECT_FALSE(r.Relay(2).IsMediaCoreDelayed());
    EXPECT_TRUE(c.OnDataRecvUnfragmented(blob.Hash(), jxq::MRC_HINT, (const uint8_t*)blob.encrypted.data(),
                                         uint32_t(blob.encrypted.size())));
    // The record and key taken during the delay are enough to decrypt the blob that arrives after
    // it.
    EXPECT_EQ(Bytes(c.Load(blob.Hash(), nullptr, 1)), blob.plain);
}

TEST(MediaBlobPow, WorkValuesFollowSizeAndDaysWithTheProductWrapping)
{
    struct Case
    {
        uint32_t size;
        uint16_t days;
        uint32_t work;
    };
    // The totals are 10412, 174148 and 28207904. The sums are left written out so that a change in
    // one term can be traced. The last case joins the largest size with many days.
    for(const Case& c : {Case{16, 3, 10412}, Case{16384, 1, 163840 + 68 + 10240},
                         Case{MrcMediaRelayCore::MEDIA_MAX, 200, 163840 + 25149440 + 2884384 + 10240}})
    {
        MrcMediaOffload r{};
        r.size = c.size, r.DTL = c.days;
        EXPECT_EQ(MrcMediaBlobPow::WorkValue(r), c.work) << c.size;
    }
}

// A's photo travels with A's message to B and past the stranger C: B's default handler records the
// offload with the key the message carries, and B exports the photo; C records it without a key
// and ends with the blob only.
TEST_F(MediaStore, APhotoReachesBWhoExportsItAndCWhoKeepsOnlyTheBlob)
{
    std::string photo(70000, '\0');
    // The pattern repeats every 251 bytes, a prime, so pages of a power-of-two size that are
    // swapped or repeated would show up in the comparison. 70000 is a multiple of 16, so there is
    // no padding.
    for(size_t i = 0; i < photo.size(); i++)
        photo[i] = char(i * 131 % 251);
    MrcMediaOffloadItem item{};
    const jxq::DhtAddress own_swarm{};
    ASSERT_TRUE(r.Relay(0).SaveMedia(3, Data(photo), item, &own_swarm, 1));
    jxq::MessageRelayCore& relay_b = r.Relay(1);
    // The item goes into the sealed message with its key, and only B can open that. C sees the
    // envelope pass and learns of the offload without the key.
    const std::vector<uint8_t> e = r.SealToB("a photo", &item);
    ASSERT_NE(r.Relay(0).BroadcastEnvelope(reinterpret_cast<const jxq::MrcEnvelope*>(e.data()), 0, true), 0u);
    // Gives the network time to carry first the envelope and then the blob it names.
    r.net.Run(5000);
    const std::string path = tmp / "from_a.png";
    rt::String chosen;
    ASSERT_TRUE(relay_b.ExportMedia(item.offload.gdp_hash, path.c_str(), &chosen));
    EXPECT_EQ(ReadFile(path), photo);
    EXPECT_EQ(relay_b.GetMediaAvailability(item.offload.gdp_hash), 1000);
    MrcMediaOffloadItem at_c{};
    ASSERT_TRUE(r.Relay(2).LoadMediaOffloaded(item.offload.gdp_hash, at_c));
    EXPECT_TRUE(at_c.data_hash.IsZero());
    std::string blob;
    EXPECT_TRUE(r.Relay(2).LoadEncryptedMedia(item.offload.gdp_hash, blob));
    EXPECT_EQ(blob.size(), item.offload.size);
    EXPECT_EQ(r.Relay(2).GetMediaAvailability(item.offload.gdp_hash), 1000); // the blob is here
    // Availability 1000 does not mean readable: C holds all the encrypted bytes but has no key to
    // decrypt them, so the export fails.
    EXPECT_FALSE(r.Relay(2).ExportMedia(item.offload.gdp_hash, (tmp / "c.png").c_str(), nullptr));
}
} // namespace
