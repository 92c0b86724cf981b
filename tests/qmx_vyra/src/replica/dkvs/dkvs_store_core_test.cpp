// The store core on one fabric core without peers: saves, loads, waiting loads, availability,
// tracking, the workload report and the stop that waits for running callbacks.
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_store_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using dkvs_test::Fetched;
using dkvs_test::OwnerKeyPair;
using dkvs_test::OwnerOf;
using dkvs_test::Secret;
using osn::DkvsStoreCore;

// One store on one core that has no peers, so whatever a test sees comes from this store or is
// delivered by hand. The members build on each other in the order of declaration, and the node is
// destroyed before the fabric its core belongs to. The time is read once, so a test can compare
// timestamps exactly.
struct Lone : testing::Test
{
    fabric::Fabric net{46};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    dkvs_test::StoreNode node{core};
    jxq::MrcKeyPair owner = OwnerKeyPair(1);
    int64_t now = net.Clock().WallMs();

    // A fatal failure here keeps the test body from running, so the tests may use the store
    // without checking it.
    void SetUp() override { ASSERT_TRUE(node.Start()); }
    std::string Public(int slot, const DkvsStoreCore::ValueSecret& secret, long long* ts = nullptr,
                       const osn_async_data_fetch* fetch = nullptr)
    {
        std::string out;
        // The marker keeps a failed load apart from a stored empty value, which comes back as "".
        return node->LoadPublic(slot, OwnerOf(owner), secret, out, ts, fetch) ? out : "<none>";
    }
};

TEST_F(Lone, ASavedPublicValueLoadsAtOnceWithItsTimestamp)
{
    node->SavePublic(1, owner, now, "profile", 7, Secret(7), 31);
    long long ts = 0;
    EXPECT_EQ(Public(1, Secret(7), &ts), "profile");
    EXPECT_EQ(ts, now);
    std::string out;
    EXPECT_FALSE(node->LoadPublic(1, OwnerOf(owner), Secret(8), out, nullptr, nullptr, false, false, true))
        << "another secret does not open the blob";
    EXPECT_EQ(Public(2, Secret(7)), "<none>") << "another slot";
    // A newer save replaces it; an empty value is a value too.
    node->SavePublic(1, owner, now + 1, "", 0, Secret(7), 31);
    // An empty string and not the marker: the empty save has replaced "profile" and counts as a
    // value.
    EXPECT_EQ(Public(1, Secret(7), &ts), "");
    EXPECT_EQ(ts, now + 1);
    EXPECT_TRUE(node->HasValue(1, OwnerOf(owner)));
    EXPECT_FALSE(node->IsValueMissing(1, OwnerOf(owner)));
}

TEST_F(Lone, APrivateValueIsSealedAndReadOnlyWithTheShadow)
{
    osn::TagSecret tag;
    node->SavePrivate(2, owner, now, "prefs", 5, &tag, 31);
    // The secret handed out by the save depends only on the slot, the owner's keys and the
    // timestamp, so it can be derived again and compared.
    osn::TagSecret expected;
    osn::DkvsValueSecrets::DeriveSecret(2, owner, now, expected);
    EXPECT_EQ(std::memcmp(tag.Bytes, expected.Bytes, 32), 0);

    std::string out;
    long long ts = 0;
    ASSERT_TRUE(node->LoadPrivate(2, owner, out, &ts, nullptr));
    EXPECT_EQ(out, "prefs");
    EXPECT_EQ(ts, now);
    osn::PrivateShadow shadow;
    osn::DkvsValueSecrets::DerivePrivateShadow(owner, shadow);
    // Cleared so that the text of the first load cannot pass for the result of the second, which
    // needs only the public key and the shadow.
    out.clear();
    EXPECT_TRUE(node->LoadPrivate(2, OwnerOf(owner), shadow, out, nullptr, nullptr));
    EXPECT_EQ(out, "prefs");
    EXPECT_EQ(Public(2, Secret(1)), "<none>") << "a value secret does not open it";
    EXPECT_EQ(node->GetWaitingLoadCount(), 0u) << "private loads never wait";
}

TEST_F(Lone, AValueOverOneMebibyteIsNotSaved)
{
    const std::string big(osn::DKVS_VALUE_SIZE_MAX + 1, 'x');
    node->SavePublic(1, owner, now, big.data(), uint32_t(big.size()), Secret(7), 31);
    EXPECT_EQ(Public(1, Secret(7)), "<none>");
    // Exactly the limit is still accepted, so the refusal above starts at one byte more.
    const std::string max(osn::DKVS_VALUE_SIZE_MAX, 'y');
    node->SavePublic(1, owner, now, max.data(), uint32_t(max.size()), Secret(7), 0);
    EXPECT_EQ(Public(1, Secret(7)), max);
}

TEST_F(Lone, BadKeysAndSecretsAreRefusedAndCalledBackEmpty)
{
    Fetched f;
    const osn_async_data_fetch fetch = f.Fetch(1000);
    std::string out;
    jxq::MrcDataKey zero{}, slot_byte = OwnerOf(owner), all_ff;
    // Three kinds of bad owner key: all zero, all 0xFF, and an otherwise good key whose last byte
    // is set to 1.
    slot_byte.Bytes[31] = 1;
    std::memset(all_ff.Bytes, 0xFF, 32);
    EXPECT_FALSE(node->LoadPublic(1, OwnerOf(owner), Secret(0), out, nullptr, &fetch));
    EXPECT_FALSE(node->LoadPublic(1, zero, Secret(7), out, nullptr, &fetch));
    EXPECT_FALSE(node->LoadPublic(1, slot_byte, Secret(7), out, nullptr, &fetch));
    osn::PrivateShadow shadow;
    EXPECT_FALSE(node->LoadPrivate(1, all_ff, shadow, out, nullptr, &fetch));
    EXPECT_FALSE(node->LoadPrivate(1, zero, shadow, out, nullptr, &fetch));
    // Five refused loads give five callbacks at once. The fetch allows 1000 ms, but no round runs
    // and the clock does not move, so the callbacks can only have come from inside the loads.
    EXPECT_EQ(f.got, std::vector<std::string>(5, "<none>"));
    EXPECT_EQ(node->GetWaitingLoadCount(), 0u);
}

TEST_F(Lone, AFetchForAnUnknownKeyIsCalledBackOnceAfterItsWait)
{
    Fetched f;
    const osn_async_data_fetch fetch = f.Fetch(300);
    EXPECT_EQ(Public(1, Secret(7), nullptr, &fetch), "<none>");
    EXPECT_EQ(node->GetWaitingLoadCount(), 1u);
    // Time passes only when the clock is advanced, and a waiting load is looked at only in a
    // service round, so both are needed. Two steps reach 200 of the 300 ms; the third, below, ends
    // the wait.
    for(int i = 0; i < 2; i++)
    {
        net.Clock().Advance(100);
        node->_ServiceRound();
    }
    EXPECT_TRUE(f.got.empty()) << "still waiting at 200 ms";
    net.Clock().Advance(100);
    node->_ServiceRound();
    EXPECT_EQ(f.got, std::vector<std::string>{"<none>"});
    net.Clock().Advance(1000);
    node->_ServiceRound();
    EXPECT_EQ(f.got.size(), 1u) << "once";

    // A wait of 0 ms ends at the next round, with what is readable by then.
    const osn_async_data_fetch now_fetch = f.Fetch(0);
    Public(3, Secret(7), nullptr, &now_fetch);
    // Saved after the load has begun to wait and before the round that ends it; the callback then
    // delivers this value instead of nothing.
    node->SavePublic(3, owner, now, "late", 4, Secret(7), 31);
    node->_ServiceRound();
    EXPECT_EQ(f.got.back(), "late");
}

TEST_F(Lone, AWaitingLoadsCallbackMayLoadTheSameKeyAgain)
{
    // The fetch record carries the object's own address as its cookie, so the object must stay
    // where it is while a load waits.
    struct Again
    {
        DkvsStoreCore* store;
        jxq::MrcDataKey owner;
        int calls = 0;
        osn_async_data_fetch fetch{&Again::Call, this, 0};
        static void Call(void* cookie, osn_cdata*)
        {
            auto* a = static_cast<Again*>(cookie);
            // Only the first call loads again. Without this condition the callback made by the
            // cancel at the end would start yet another load.
            if(a->calls++ == 0)
            {
                std::string out;
                a->store->LoadPublic(1, a->owner, Secret(7), out, nullptr, &a->fetch);
            }
        }
    } again{&*node, OwnerOf(owner)};
    std::string out;
    node->LoadPublic(1, OwnerOf(owner), Secret(7), out, nullptr, &again.fetch);
    node->_ServiceRound();
    // The new load also has a wait of 0 ms, yet it is not finished within the round that started
    // it; otherwise this would be 2.
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(node->GetWaitingLoadCount(), 1u) << "the load made inside the callback waits";
    node->CancelPendingLoads();
    // Cancelling does not drop a waiting load silently: it is called back too.
    EXPECT_EQ(again.calls, 2);
}

TEST_F(Lone, AnEmptyStoreReportsNoWorkBeyondItsKeptAliveKeys)
{
    osn::DkvsWorkload w = node->GetWorkload(2, 31);
    const osn::DkvsWorkload zero{};
    EXPECT_EQ(std::memcmp(&w, &zero, sizeof(w)), 0);
    node->MaintainKeyAlive(1, OwnerOf(owner), 2, 31);
    node->MaintainKeyAlive(1, OwnerOf(owner), 5, 9); // an existing entry stays
    w = node->GetWorkload(2, 31);
    // Two calls for the same key leave one entry. It counts as unseen, since no record for it was
    // ever saved or received, and it adds nothing to the total.
    EXPECT_EQ(w.keepalive_key_count, 1u);
    EXPECT_EQ(w.unseen_key_count, 1u);
    EXPECT_EQ(w.total_count, 0u);
}

TEST_F(Lone, WorkPendingAtAStopIsDoneAfterTheRestart)
{
    node->SavePublic(1, owner, now, "pending", 7, Secret(7), 1);
    ASSERT_EQ(node->GetPendingWorkCount(), 1u);
    // The store object is destroyed and a new one built on the same global storage, so the pending
    // task can only come back from the database.
    ASSERT_TRUE(node.Restart());
    EXPECT_EQ(node->GetPendingWorkCount(), 1u);
    node.Work();
    osn::KVPairMetadataLocal record;
    ASSERT_TRUE(node->_GetKVPairMetadata(osn::DkvsKey::FromOwner(OwnerOf(owner), 1), record));
    // The record carries the time and days given at the save, although its proof was made only
    // after the restart.
    EXPECT_EQ(record.current.timestamp, now);
    EXPECT_EQ(record.current.ttl_in_days, 1u);
    EXPECT_EQ(Public(1, Secret(7)), "pending");
}

TEST_F(Lone, ASaveWhoseBlobCannotBeStoredPublishesNothing)
{
    // The blob table goes away under the store: its writes fail from now on.
    ext::RocksDB values;
    values = node.storage.GetFamily(osn::GlobalStorage::MAIN, "dkvs.kvpair_value");
    // The store was started before this and goes on using the table, so the failure meets it in
    // the middle of a save and not at its start.
    ASSERT_TRUE(values.GetDB()->DropColumnFamily(values.GetCF()).ok());
    node->SavePublic(1, owner, now, "lost", 4, Secret(7), 31);
    EXPECT_EQ(node->GetPendingWorkCount(), 0u) << "no proof of work for a version nobody could serve";
    EXPECT_EQ(Public(1, Secret(7)), "<none>");
}

TEST_F(Lone, StopWaitsForAGossipCallbackThatIsRunning)
{
    // A tracker called inside a blob delivery holds the delivery until the stop has begun; the
    // stop must not return before the delivery has.
    struct Holding
    {
        DkvsStoreCore* store;
        std::atomic<bool> inside{false}, stopped{false};
        bool stopped_while_inside = true;
        static void Call(int, const jxq::MrcDataKey&, void* cookie)
        {
            auto* h = static_cast<Holding*>(cookie);
            h->inside = true;
            // Keeps the delivery inside the store until the stop has begun, so the two are sure to
            // overlap.
            while(!h->store->IsClosing())
                std::this_thread::yield();
            h->stopped_while_inside = h->stopped.load();
        }
    } holding{&*node};
    // A second store on the same core acts as the author: it makes the signed record and its
    // proof, which the store under test then receives by hand.
    dkvs_test::StoreNode other{core};
    ASSERT_TRUE(other.Start());
    other->SavePublic(4, owner, now, "list", 4, Secret(7), 31);
    other.Work();
    const osn::DkvsKey key = osn::DkvsKey::FromOwner(OwnerOf(owner), 4);
    osn::KVPairMetadataLocal record;
    ASSERT_TRUE(other->_GetKVPairMetadata(key, record));
    jxq::HashValue as_key, id;
    std::memcpy(as_key.Bytes, key.Bytes, 32);
    std::memcpy(id.Bytes, record.current.blob_id.Bytes, 32);
    // A record is delivered under its key and a blob under its blob id. The record comes first, so
    // the store knows which version the blob belongs to.
    node->OnDataRecvUnfragmented(as_key, {1}, record.current.Bytes(), record.current.SIZE);
    // Registered after the record was delivered, so the callback can only come from the blob's
    // delivery.
    node->Track(4, OwnerOf(owner), {&Holding::Call, &holding});
    std::string blob;
    ASSERT_TRUE(osn::DkvsValueBlob::Build(key, "list", 4, Secret(7).Bytes, now, blob));

    std::thread delivery(
        [&]
        {
            node->OnDataRecvUnfragmented(id, {1}, reinterpret_cast<const uint8_t*>(blob.data()),
                                         uint32_t(blob.size()));
        });
    // The stop may start only once the callback is running; started earlier, it could finish
    // before the delivery had begun.
    while(!holding.inside)
        std::this_thread::yield();
    std::thread stop(
        [&]
        {
            node->Term();
            // Set only after Term has returned, which is what the callback looks for before it
            // leaves.
            holding.stopped = true;
        });
    delivery.join();
    stop.join();
    EXPECT_FALSE(holding.stopped_while_inside);
}

TEST_F(Lone, TrackingCallsBackWhenTheKeysBlobArrives)
{
    // The blob of a version this store knows only by its record arrives whole, as the cloud
    // delivers it: stored, and the tracker told.
    struct Seen
    {
        // No valid slot, so the check at the end fails if the callback never ran.
        int slot = -1;
        jxq::MrcDataKey owner{};
        static void Call(int slot, const jxq::MrcDataKey& owner, void* cookie)
        {
            auto* s = static_cast<Seen*>(cookie);
            s->slot = slot, s->owner = owner;
        }
    } seen;
    dkvs_test::StoreNode other{core};
    ASSERT_TRUE(other.Start());
    other->SavePublic(4, owner, now, "list", 4, Secret(7), 31);
    other.Work();
    osn::KVPairMetadataLocal record;
    const osn::DkvsKey key = osn::DkvsKey::FromOwner(OwnerOf(owner), 4);
    ASSERT_TRUE(other->_GetKVPairMetadata(key, record));
    node->Track(4, OwnerOf(owner), {&Seen::Call, &seen});
    jxq::HashValue as_key;
    std::memcpy(as_key.Bytes, key.Bytes, 32);
    ASSERT_TRUE(node->OnDataRecvUnfragmented(as_key, {1}, record.current.Bytes(), record.current.SIZE));
    // The state between the two deliveries: the record is known, its blob is not.
    EXPECT_TRUE(node->IsValueMissing(4, OwnerOf(owner)));
    std::string blob;
    // Built again from the same key, value, secret and timestamp as the author's save, and
    // delivered under the blob id that the author's record names.
    ASSERT_TRUE(osn::DkvsValueBlob::Build(key, "list", 4, Secret(7).Bytes, now, blob));
    jxq::HashValue id;
    std::memcpy(id.Bytes, record.current.blob_id.Bytes, 32);
    node->OnDataRecvUnfragmented(id, {1}, reinterpret_cast<const uint8_t*>(blob.data()),
                                 uint32_t(blob.size()));
    EXPECT_EQ(seen.slot, 4);
    EXPECT_EQ(seen.owner, OwnerOf(owner));
    EXPECT_EQ(Public(4, Secret(7)), "list");
}
} // namespace

namespace
{
TEST(DkvsSuspension, ResumingWaitsForAStableNetworkTime)
{
    fabric::Fabric net{4610};
    jxq::NetworkServiceCore& unstable = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    jxq::NetworkServiceCore& stable = net.AddCore(net.AddHost({"10.0.0.2/24"}));
    ASSERT_TRUE(unstable.Start("u", 5000, {}, jxq::NETSVC_GNT)); // no peers: never stable
    ASSERT_FALSE(unstable.IsNetworkTimeStablized());
    dkvs_test::StoreNode waiting{unstable}, node{stable};
    // The store is asked to start unsuspended, but the unstable time overrides that.
    ASSERT_TRUE(waiting.Start(1, false));
    EXPECT_TRUE(waiting->IsSuspended()) << "suspended while the time is not stable";
    {
        // The inner scope ends this capture before the next one begins. A refused resume must
        // change neither the state nor the log.
        testing_support::LogCapture log;
        waiting->_SetSuspended(false);
        EXPECT_TRUE(waiting->IsSuspended());
        EXPECT_TRUE(log.lines.empty());
    }
    ASSERT_TRUE(node.Start(1, true));
    EXPECT_TRUE(node->IsSuspended());
    testing_support::LogCapture log;
    // Called twice on purpose: the second call finds the store already resumed and must add no
    // line.
    node->_SetSuspended(false);
    node->_SetSuspended(false);
    EXPECT_FALSE(node->IsSuspended());
    ASSERT_EQ(log.lines.size(), 1u) << "logged once, when the state changes";
    EXPECT_EQ(log.lines[0].text, "[DKVS]: Core Resumed");
    unstable.Stop();
}
} // namespace
