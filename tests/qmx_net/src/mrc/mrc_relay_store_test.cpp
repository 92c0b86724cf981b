// The relay message store, in memory and on RocksDB: duplicates, the graph's tips, references and
// missing parents, status and parent picks, expiry, pooled and descending reads, bad disk values,
// reloads and stopping a search.
#include "qmx_net/src/mrc/mrc_relay_store.h"

#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace
{
using jxq::MrcMessageRelayStore;
using mrc_test::MakeMessage;
using mrc_test::RelayMessage;
using Source = MrcMessageRelayStore::PacketSource;

// In milliseconds, and a multiple of the envelope's 32 ms time unit (53125000000 units). Times
// that lie a multiple of 32 ms before it, such as NOW - 1024, therefore come back from a message
// unchanged.
constexpr int64_t NOW = 1'700'000'000'000;
constexpr int64_t HOUR = 3600000, DAY = 24 * HOUR;
// The storage is asked for by this address, so opening it again on the same factory leads back to
// the same swarm.
const jxq::DhtAddress SWARM = {{7, 7, 7}};

enum class Backend
{
    Memory,
    Rocks
};

// Each test of this fixture runs once per backend. The store gets its time from SetNow, so ages
// are exact, and its requests for missing parents end up in a list the test can read.
class RelayStore : public testing::TestWithParam<Backend>
{
protected:
    RelayStore()
    {
        factory = GetParam() == Backend::Memory
                      ? jxq::AllocateMemoryStorageFactory()
                      : jxq::AllocateUnifiedStorageFactory(tmp / "relay", jxq::ROCKS_MERGE_ALL, "", "",
                                                           jxq::ROCKS_MERGE_ALL);
        Open();
    }
    ~RelayStore() override
    {
        // The store works on storage made by the factory, so it has to go before the factory is
        // released.
        store.reset();
        factory->Release();
    }
    // A new store on the swarm's stores, as after a restart.
    void Open()
    {
        // The old store lets go of the storage before a new one is opened on it.
        store.reset();
        store =
            std::make_unique<MrcMessageRelayStore>(clock, [this](uint64_t id) { requested.push_back(id); });
        storage = factory->CreateMessageRelayStorage(&SWARM, true);
        ASSERT_TRUE(store->Init(storage));
        store->SetNow(NOW);
    }
    // Puts a message that must be new: a null result from the store means it was already held. The
    // message is returned for its id and bytes.
    RelayMessage Put(const mrc_test::MessageSpec& spec, Source source = Source::SOURCE_PEER)
    {
        RelayMessage m = MakeMessage(spec);
        EXPECT_NE(store->Put(m.Id(), m.Get(), source), nullptr);
        return m;
    }
    // The tips as a status packet carries them: byte 1 is the count and the 8-byte ids follow from
    // byte 2, which is unaligned and hence copied with memcpy. Sorting makes the result
    // independent of the order in which the store lists them.
    std::vector<uint64_t> Tips()
    {
        std::vector<uint8_t> status;
        EXPECT_TRUE(store->BuildStatus(status));
        std::vector<uint64_t> ids(status[1]);
        std::memcpy(ids.data(), status.data() + 2, 8 * ids.size());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared first and so destroyed last: the folder goes after the destructor has closed the
    // store and released the factory.
    testing_support::TempFolder tmp;
    jxq::SystemClock clock;
    jxq::itfc::StorageFactory* factory;
    jxq::itfc::MrcMessageRelayStorage storage;
    std::unique_ptr<MrcMessageRelayStore> store;
    // Ids the store asked for through its callback, in order. It grows over the whole test unless
    // the test clears it.
    std::vector<uint64_t> requested;
};

TEST_P(RelayStore, AMessageIsHeldOnceAndAsATipUntilAChildNamesIt)
{
    RelayMessage a = MakeMessage({NOW - 1000, {}, 2, 1});
    ASSERT_NE(store->Put(a.Id(), a.Get(), Source::SOURCE_PEER), nullptr);
    EXPECT_EQ(store->Put(a.Id(), a.Get(), Source::SOURCE_PEER), nullptr);
    // A duplicate is refused whatever source it comes from.
    EXPECT_EQ(store->Put(a.Id(), a.Get(), Source::SOURCE_CLOUD), nullptr);
    EXPECT_EQ(store->GetWorkload().Disk, 1u);
    EXPECT_EQ(Tips(), std::vector<uint64_t>{a.Id()});

    RelayMessage b = Put({NOW - 500, {a.Id()}, 2, 2});
    EXPECT_EQ(Tips(), std::vector<uint64_t>{b.Id()});
    EXPECT_TRUE(requested.empty()); // the parent is held

    // A message already named by a held one is no tip when it comes.
    RelayMessage c = MakeMessage({NOW - 300, {}, 2, 3});
    // The child comes before its parent c, which is therefore missing until the Put two lines
    // below.
    RelayMessage d = Put({NOW - 200, {c.Id()}, 2, 4});
    EXPECT_TRUE(store->IsMissing(c.Id()));
    ASSERT_NE(store->Put(c.Id(), c.Get(), Source::SOURCE_PEER), nullptr);
    EXPECT_FALSE(store->IsMissing(c.Id()));
    EXPECT_FALSE(store->IsTip(c.Id()));
    EXPECT_TRUE(store->IsTip(d.Id()));
    // The tips are b and d: a is named by b, and c by d.
    EXPECT_EQ(store->GetWorkload().Tips, 2u);
}

TEST_P(RelayStore, MissingParentsAreRequestedOnlyForOwnAndPeerMessages)
{
    // The age is that of the child, since a missing parent has no time of its own. Beyond 48 hours
    // the parent is not even noted as missing.
    struct Case
    {
        Source source;
        int64_t age;
        bool missing, requested;
    };
    const Case cases[] = {
        {Source::SOURCE_PEER, HOUR, true, true},
        {Source::SOURCE_SELF, HOUR, true, true},
        {Source::SOURCE_CLOUD, HOUR, true, false},
        {Source::SOURCE_PEER, 48 * HOUR + 1, false, false}, // older than the window
    };
    uint64_t serial = 100;
    for(const Case& c : cases)
    {
        requested.clear();
        // A fresh parent id per case, so that what an earlier case left behind cannot answer for
        // this one.
        const uint64_t parent = 0xABC000 + serial;
        // The second parent slot holds 0, which stands for no parent: it is neither requested nor
        // counted as missing.
        Put({NOW - c.age, {parent, 0}, 2, serial++}, c.source);
        EXPECT_EQ(store->IsMissing(parent), c.missing) << int(c.source) << " " << c.age;
        EXPECT_EQ(requested, c.requested ? std::vector<uint64_t>{parent} : std::vector<uint64_t>{})
            << int(c.source) << " " << c.age;
    }
    // The first three cases leave one missing parent each; the fourth is too old.
    EXPECT_EQ(store->GetWorkload().Missing, 3u);
    // The children of the missing parents are all one hour old. The limit passed in is itself
    // excluded, so with NOW - HOUR nothing is left and the result is 0.
    EXPECT_EQ(store->GetMissingTime(NOW), NOW - HOUR);
    EXPECT_EQ(store->GetMissingTime(NOW - HOUR), 0);
}

TEST_P(RelayStore, OwnMessagesStayUnconfirmedUntilAnotherNamesThem)
{
    RelayMessage own = Put({NOW - 100, {}, 2, 1}, Source::SOURCE_SELF);
    std::vector<uint64_t> found;
    store->SearchUnConfirmed([&](const jxq::MrcMessage* m) { found.push_back(m->GetHashValue()); });
    EXPECT_EQ(found, std::vector<uint64_t>{own.Id()});
    // The message of a peer that names ours as a parent shows that it has arrived there, and this
    // confirms it.
    Put({NOW - 50, {own.Id()}, 2, 2});
    EXPECT_FALSE(store->IsUnconfirmed(own.Id()));
    found.clear();
    store->SearchUnConfirmed([&](const jxq::MrcMessage* m) { found.push_back(m->GetHashValue()); });
    EXPECT_TRUE(found.empty());
}

TEST_P(RelayStore, AMissingParentIsGivenUpAfterElevenMoreRequestsOrFortyEightHours)
{
    // Built now for its id but held back, so that the very parent given up below can still arrive
    // later.
    RelayMessage late = MakeMessage({NOW - 2 * HOUR, {}, 2, 2, 1, 2, false});
    const uint64_t parent = late.Id();
    Put({NOW - HOUR, {parent}, 2, 1});
    std::vector<uint64_t> due;
    uint32_t rounds = 0;
    // A request is due again once more than 5000 ms have passed since the last one. A round
    // searches at t and at t + 5000, where nothing is due yet, and the next round begins 1 ms
    // later. The limit of 20 rounds ends the loop if the parent is never given up.
    for(int64_t t = NOW; store->IsMissing(parent) && rounds < 20; t += 5001, rounds++)
    {
        store->SetNow(t);
        store->SearchMissing([&](uint64_t id) { due.push_back(id); });
        store->SetNow(t + 5000); // not more than 5000 ms later: not due again
        store->SearchMissing([&](uint64_t id) { due.push_back(id); });
    }
    EXPECT_EQ(due.size(), 11u);
    EXPECT_TRUE(store->IsLost(parent));
    // It leaves the lost set when it comes after all.
    ASSERT_NE(store->Put(parent, late.Get(), Source::SOURCE_PEER), nullptr);
    EXPECT_FALSE(store->IsLost(parent));
    EXPECT_FALSE(store->IsTip(parent)); // it was given up, not forgotten: still named

    const uint64_t stale = 0x6161;
    // The loop above moved the time on; the ages below count from NOW again.
    store->SetNow(NOW);
    Put({NOW - 47 * HOUR, {stale}, 2, 3});
    // The child was 47 hours old at NOW and is now 1 ms past 48 hours, so its parent is given up
    // by age, however few requests were made.
    store->SetNow(NOW + HOUR + 1);
    std::vector<uint64_t> list;
    store->SearchMissing(list);
    EXPECT_TRUE(std::find(list.begin(), list.end(), stale) == list.end());
    EXPECT_TRUE(store->IsLost(stale));
}

TEST_P(RelayStore, DueRequestsAreCappedPerCall)
{
    std::vector<uint64_t> parents;
    // Missing ids can be entered without a child that names them. The pointer into the vector has
    // to last for this one call only, as the next emplace_back may move the elements.
    for(uint64_t i = 0; i < 200; i++)
        store->InsertMissing(&(parents.emplace_back(0x70000 + i)), 1);
    uint32_t calls = 0;
    store->SearchMissing([&](uint64_t) { calls++; });
    EXPECT_EQ(calls, 32u);
    // The form that fills a list has a higher limit than the one with a callback. Even without the
    // 32 ids just requested, 168 are left, enough to reach 128.
    std::vector<uint64_t> list;
    store->SearchMissing(list);
    EXPECT_EQ(list.size(), 128u);
}

TEST_P(RelayStore, PickParentsTakesTwoThreeOrFourTipsByTheirNumber)
{
    struct Case
    {
        uint32_t tips, picked;
    };
    // Up to 2 tips would not show a limit, so the cases sit on both sides of the steps: 4 tips
    // give 2 parents, 5 give 3, 8 still give 3 and 9 give 4.
    for(const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 2}, Case{4, 2}, Case{5, 3}, Case{8, 3}, Case{9, 4}})
    {
        // A reopened store has no tips on either backend: messages on disk join the graph when a
        // search loads them. The serials start at 1000 * tips so that a message of one case is no
        // duplicate of another's on RocksDB.
        Open();
        for(uint32_t i = 0; i < c.tips; i++)
            Put({NOW - 100, {}, 2, 1000 * c.tips + i, 1, 2, false});
        // Filled with 1 so that a 0 written by the store can be told from a slot it left alone.
        uint64_t parents[4] = {1, 1, 1, 1};
        ASSERT_EQ(store->PickParents(parents), c.picked) << c.tips;
        // Picked tips stop being tips at once, before a message that names them is put: 9 tips
        // less 4 picked leave 5.
        EXPECT_EQ(store->GetWorkload().Tips, c.tips > c.picked ? c.tips - c.picked : 0) << c.tips;
        if(c.tips == 0)
        {
            // With no tip to name, the single parent is 0.
            EXPECT_EQ(parents[0], 0u);
        }
    }
    // A store without Init has no parents to offer, not even the 0.
    MrcMessageRelayStore closed(clock, nullptr);
    uint64_t parents[4];
    EXPECT_EQ(closed.PickParents(parents), 0u);
}

TEST_P(RelayStore, AStatusListsAtMost127Tips)
{
    for(uint32_t i = 0; i < 200; i++)
        Put({NOW - 100, {}, 2, i, 1, 2, false});
    std::vector<uint8_t> status;
    ASSERT_TRUE(store->BuildStatus(status));
    // 2 bytes in front and 127 ids of 8 bytes make 1018 bytes, though 200 tips are held.
    EXPECT_EQ(status.size(), 2u + 8 * 127);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 127);
    MrcMessageRelayStore closed(clock, nullptr);
    EXPECT_FALSE(closed.BuildStatus(status));
}

TEST_P(RelayStore, OutOfSyncWithFewMessagesAndEveryTenSecondsWhenStale)
{
    // With fewer than 16 messages the store is out of sync on every call, with no pause between
    // them.
    for(uint32_t i = 0; i < 15; i++)
        Put({NOW - 11 * 60000, {}, 2, i, 1, 2, false});
    EXPECT_TRUE(store->OutOfSync());
    EXPECT_TRUE(store->OutOfSync());
    // The 16th message makes the age of the newest one decide. At 11 minutes that is stale, but it
    // is now reported at most once in ten seconds, counted from the last call that returned true.
    Put({NOW - 11 * 60000, {}, 2, 15, 1, 2, false});
    EXPECT_TRUE(store->OutOfSync());
    EXPECT_FALSE(store->OutOfSync());
    store->SetNow(NOW + 9999);
    EXPECT_FALSE(store->OutOfSync());
    store->SetNow(NOW + 10000);
    EXPECT_TRUE(store->OutOfSync());
    // A fresh message: in sync.
    Put({NOW, {}, 2, 16, 1, 2, false});
    // 20 seconds after the last true result the pause is over, so it is the fresh message that
    // makes this false.
    store->SetNow(NOW + 30000);
    EXPECT_FALSE(store->OutOfSync());
}

TEST_P(RelayStore, ShrinkKeepsMessagesWhoseDaysToLiveLastAndEmptiesThePoolAfterTwoHours)
{
    // The third value is the days to live. At an age of three days the 4 keeps this message and
    // the 2 of the next one lets it go.
    RelayMessage kept = Put({NOW - 3 * DAY, {}, 4, 1});
    RelayMessage gone = Put({NOW - 3 * DAY, {}, 2, 2});
    RelayMessage recent = Put({NOW - 3 * HOUR, {}, 2, 3});
    RelayMessage pooled = Put({NOW - HOUR, {}, 2, 4});
    store->Shrink();
    // Leaving the pool does not lower this count; of the four messages only the expired one is
    // gone.
    EXPECT_EQ(store->GetWorkload().Disk, 3u);
    EXPECT_NE(store->Get(kept.Id(), false), nullptr);
    EXPECT_EQ(store->Get(gone.Id(), false), nullptr);
    EXPECT_FALSE(store->IsTip(gone.Id()));
    // Out of the pool, still on disk.
    std::vector<uint64_t> seen;
    store->GetPooled([&](const jxq::MrcMessage* m) { seen.push_back(m->GetHashValue()); }, 0, NOW, 0, 0, 100);
    EXPECT_EQ(seen, std::vector<uint64_t>{pooled.Id()});
    // No longer in the pool, so this is read back from disk, and the whole message is compared,
    // not just its id.
    const jxq::MrcMessage* read = store->Get(recent.Id(), false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(read->Bytes(), read->Bytes() + read->GetSize()), recent.bytes);
    // What Shrink removed is no longer held, what it kept on disk still is.
    EXPECT_EQ(store->Put(kept.Id(), kept.Get(), Source::SOURCE_PEER), nullptr);
    // The id of a removed message must be forgotten too, or it would be refused as a duplicate
    // here.
    EXPECT_NE(store->Put(gone.Id(), gone.Get(), Source::SOURCE_PEER), nullptr);
    EXPECT_EQ(store->GetWorkload().Disk, 4u);
}

TEST_P(RelayStore, GetPooledWalksEitherWayFromItsStart)
{
    std::vector<uint64_t> ids;
    for(uint32_t i = 0; i < 4; i++) // at NOW - 4096, - 3072, - 2048, - 1024 (32 ms units); app 1 or 2
        ids.push_back(Put({NOW - 4096 + 1024 * i, {}, 2, i, uint16_t(1 + i % 2), 2, false}).Id());
    // The direction follows from the two times: from later than to walks towards older messages,
    // from earlier than to walks towards newer ones.
    struct Case
    {
        int64_t from, to;
        uint16_t app, count;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {NOW - 2500, 0, 0, 10, {ids[1], ids[0]}},          // newest first from between two
        {NOW - 3500, NOW - 1500, 0, 10, {ids[1], ids[2]}}, // oldest first
        {NOW, NOW - 3000, 0, 2, {ids[3], ids[2]}},         // capped
        {0, NOW, 2, 10, {ids[1], ids[3]}},                 // by application
        {0, NOW, 0, 0, {}},                                // a count of 0
        {NOW - 3072, NOW - 3072, 0, 10, {ids[1]}},         // one point in time
    };
    for(const Case& c : cases)
    {
        std::vector<uint64_t> seen;
        store->GetPooled([&](const jxq::MrcMessage* m) { seen.push_back(m->GetHashValue()); }, c.from, c.to,
                         c.app, 0, c.count);
        EXPECT_EQ(seen, c.expected) << c.from - NOW << " " << c.to - NOW;
    }
}

TEST_P(RelayStore, SearchHashDescListsNewestFirstWithinItsBounds)
{
    std::vector<uint64_t> ids;
    for(uint32_t i = 0; i < 5; i++)
        ids.push_back(Put({NOW - 5120 + 1024 * i, {}, 2, i, 1, 2, false}).Id()); // 32 ms units
    // The walk begins at the first message at or after from, or at the newest if there is none,
    // and goes down to the limit to. For from = NOW - 3000 it begins with the message at NOW -
    // 2048, which is newer than asked for. Newest and oldest are the times of the first and last
    // id listed, or 0 for an empty list.
    struct Case
    {
        int64_t from, to;
        int16_t max;
        std::vector<uint64_t> expected;
        int64_t newest, oldest;
    };
    const Case cases[] = {
        // later than every message: from the newest
        {NOW + DAY, 0, 100, {ids[4], ids[3], ids[2], ids[1], ids[0]}, NOW - 1024, NOW - 5120},
        {NOW - 3072, 0, 100, {ids[2], ids[1], ids[0]}, NOW - 3072, NOW - 5120},
        {NOW - 3000, 0, 100, {ids[3], ids[2], ids[1], ids[0]}, NOW - 2048, NOW - 5120}, // the first at or
                                                                                        // after
        {NOW, NOW - 2500, 100, {ids[4], ids[3]}, NOW - 1024, NOW - 2048},
        {NOW, 0, 0, {ids[4]}, NOW - 1024, NOW - 1024}, // a maximum below 1 counts as 1
        {NOW - 1024, NOW, 100, {}, 0, 0},
    };
    for(const Case& c : cases)
    {
        std::vector<uint64_t> got;
        // Set to -1 to show that the 0 of an empty result is written by the store.
        int64_t newest = -1, oldest = -1;
        store->SearchHashDesc(c.from, c.to, c.max, got, newest, oldest);
        EXPECT_EQ(got, c.expected) << c.from - NOW;
        EXPECT_EQ(newest, c.newest) << c.from - NOW;
        EXPECT_EQ(oldest, c.oldest) << c.from - NOW;
    }
    // Together with the first five this makes 200 messages, more than the 128 a call returns even
    // when asked for 300.
    for(uint32_t i = 5; i < 200; i++)
        Put({NOW - 5000 - i, {}, 2, i, 1, 2, false});
    std::vector<uint64_t> got;
    int64_t newest, oldest;
    store->SearchHashDesc(NOW, 0, 300, got, newest, oldest);
    EXPECT_EQ(got.size(), 128u);
}

TEST_P(RelayStore, TheStatusOfAPeerNamesWhatIsNotHeld)
{
    RelayMessage held = Put({NOW - 100, {}, 2, 1});
    const uint64_t absent = 0x999;
    // The layout BuildStatus writes: the count in byte 1 and the ids from bytes 2 and 10. This
    // form of SearchMissing checks a peer's list against the held messages and has nothing to do
    // with the store's own missing parents.
    std::vector<uint8_t> status(2 + 16, 0);
    status[1] = 2;
    const uint64_t held_id = held.Id();
    std::memcpy(status.data() + 2, &held_id, 8);
    std::memcpy(status.data() + 10, &absent, 8);
    std::vector<uint64_t> missing;
    store->SearchMissing(status.data(), uint32_t(status.size()), [&](uint64_t id) { missing.push_back(id); });
    EXPECT_EQ(missing, std::vector<uint64_t>{absent});
}

TEST_P(RelayStore, DiskValuesThatAreNoValidMessageReadAsAbsent)
{
    RelayMessage good = Put({NOW - 100, {}, 2, 1});
    RelayMessage unproven = MakeMessage({NOW - 100, {}, 2, 2, 1, 2, false});
    unproven.Get()->PowNonce = 1; // the search from 0 finds a later nonce
    // Nonce 1 might meet the target by chance; the test then needs another one that does not.
    if(unproven.Get()->IsValidPow())
        unproven.Get()->PowNonce = 2;
    ASSERT_FALSE(unproven.Get()->IsValidPow());
    // One byte short of a valid message, so the size check has to catch it.
    const std::string truncated(reinterpret_cast<const char*>(good.bytes.data()), good.bytes.size() - 1);
    struct Value
    {
        uint64_t id;
        std::string bytes;
    };
    const Value bad[] = {
        {0x11, truncated},
        {0x12, std::string(reinterpret_cast<const char*>(unproven.bytes.data()), unproven.bytes.size())},
        {0x13, ""},
    };
    // Written straight to the packet storage, past Put and its bookkeeping, so the store first
    // meets these values when it reads them.
    for(const Value& v : bad)
        storage.Packets->Set(jxq::itfc::KVStoreKey::Of(v.id), jxq::itfc::KVStoreKey(v.bytes));
    // None of them is in the pool: the reads go to disk.
    EXPECT_NE(store->Get(good.Id(), false), nullptr);
    for(const Value& v : bad)
        EXPECT_EQ(store->Get(v.id, true), nullptr) << v.id;
}

TEST_P(RelayStore, AReloadedStoreFindsItsMessagesOnDisk)
{
    if(GetParam() == Backend::Memory)
        GTEST_SKIP() << "a new in-memory store starts empty";
    RelayMessage a = Put({NOW - 3 * HOUR, {}, 2, 1});
    RelayMessage b = Put({NOW - HOUR, {a.Id()}, 2, 2});
    Open();
    EXPECT_EQ(store->GetWorkload().Disk, 2u);
    // Held on disk counts as held from the start, before anything read it.
    EXPECT_EQ(store->Put(b.Id(), b.Get(), Source::SOURCE_PEER), nullptr);
    std::vector<uint64_t> found;
    // A search goes through the disk from old to new, and that order brings the parent a before
    // its child b.
    store->Search(NOW - 48 * HOUR, NOW, nullptr,
                  [&](const jxq::MrcMessage* m) { found.push_back(m->GetHashValue()); });
    EXPECT_EQ(found, (std::vector<uint64_t>{a.Id(), b.Id()}));
    // The search put them into the pool, and the graph with them.
    EXPECT_EQ(Tips(), std::vector<uint64_t>{b.Id()});
    std::vector<uint64_t> pooled;
    store->GetPooled([&](const jxq::MrcMessage* m) { pooled.push_back(m->GetHashValue()); }, 0, NOW, 0, 0, 9);
    EXPECT_EQ(pooled.size(), 2u);
    // Held on disk counts as held.
    EXPECT_EQ(store->Put(a.Id(), a.Get(), Source::SOURCE_PEER), nullptr);
}

TEST_P(RelayStore, TheDumpLogsTheGraphAndForgetsTipsThatLeftThePool)
{
    RelayMessage old = Put({NOW - 3 * HOUR, {}, 2, 1});
    // 0x77 is a parent that never comes. It shows up below as the decimal 119 under [Missing].
    RelayMessage child = Put({NOW - 1000, {0x77}, 2, 2});
    RelayMessage own = Put({NOW - 500, {}, 2, 3}, Source::SOURCE_SELF);
    store->Shrink(); // the 3-hour-old message leaves the pool, not the tips
    ASSERT_TRUE(store->IsTip(old.Id()));
    // The text expected for a message: its own dump, with the envelope time in front where the
    // section lists messages by time.
    const auto line = [](const RelayMessage& m, bool timed)
    {
        rt::String text;
        m.Get()->Dump(text);
        const std::string dumped(text.Begin(), text.GetLength());
        return timed ? std::to_string(m.Get()->GetEnvelope()->Time.GetMs()) + " " + dumped : dumped;
    };
    std::vector<std::string> logged;
    {
        testing_support::LogCapture log;
        // Without the flag nothing is logged, and the tips stay as they are: the second call still
        // finds the old one to remove.
        store->Dump("unused", false);
        EXPECT_TRUE(log.lines.empty());
        store->Dump("unused", true);
        for(const auto& l : log.lines)
            logged.push_back(l.text);
    }
    // The sections up to the tips have a fixed order. Under [Exist] the child comes first because
    // it is older than our own message, and the message that left the pool is absent.
    const std::vector<std::string> head = {"[Exist]", line(child, true), line(own, true), "[Missing]",
                                           "119",     "[Lost]",          "[ChildlessSet]"};
    // 7 lines of head, 3 tips, then [Unconfirmed] with its one message: 12 lines.
    ASSERT_EQ(logged.size(), head.size() + 3 + 2);
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + long(head.size())), head);
    std::vector<std::string> tips(logged.begin() + long(head.size()), logged.begin() + long(head.size()) + 3);
    std::vector<std::string> expected = {"Removed:" + std::to_string(old.Id()), line(child, false),
                                         line(own, false)};
    // The order of the tips in the log is not promised, so both sides are sorted before they are
    // compared.
    std::sort(tips.begin(), tips.end()), std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tips, expected);
    EXPECT_EQ(std::vector<std::string>(logged.end() - 2, logged.end()),
              (std::vector<std::string>{"[Unconfirmed]", line(own, false)}));
    // The dump is not a pure read: a tip it cannot find in the pool is dropped from the set.
    EXPECT_FALSE(store->IsTip(old.Id()));
    EXPECT_TRUE(store->IsTip(child.Id()));
    EXPECT_EQ(store->GetWorkload().Tips, 2u);
}

// The backend's name becomes part of the test name, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, RelayStore, testing::Values(Backend::Memory, Backend::Rocks),
                         [](const testing::TestParamInfo<Backend>& info)
                         { return info.param == Backend::Memory ? "Memory" : "RocksDB"; });

// A clock whose sleep tells the test that StopSearch is waiting.
class WaitingClock : public jxq::SystemClock
{
public:
    std::latch waiting{1};
    bool Sleep(uint32_t, const std::atomic<bool>&) override
    {
        // StopSearch may sleep many times, but the latch holds a single count and must not be
        // counted down below zero; the exchange lets just the first sleep through.
        if(!_told.exchange(true))
            waiting.count_down();
        std::this_thread::yield();
        return true;
    }

private:
    std::atomic<bool> _told{false};
};

TEST(RelayStoreSearch, StopSearchEndsASearchUnderWay)
{
    WaitingClock clock;
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    {
        // In a block of its own so that the store is gone before the factory is released.
        MrcMessageRelayStore store(clock, nullptr);
        ASSERT_TRUE(store.Init(factory->CreateMessageRelayStorage(&SWARM, true)));
        store.SetNow(NOW);
        for(uint32_t i = 0; i < 50; i++)
        {
            RelayMessage m = MakeMessage({NOW - 1000 + i, {}, 2, i, 1, 2, false});
            store.Put(m.Id(), m.Get(), Source::SOURCE_PEER);
        }
        std::latch started(1);
        uint32_t visited = 0;
        std::thread search(
            [&]
            {
                // The visitor stops inside the first of 50 messages and tells the main thread,
                // which then calls StopSearch. Its first sleep lets the visitor go on, and by then
                // the stop flag is up, so the search ends before a second message. Without this
                // handshake the search could finish before it is stopped.
                store.Search(0, NOW, nullptr,
                             [&](const jxq::MrcMessage*)
                             {
                                 if(visited++ == 0)
                                 {
                                     started.count_down();
                                     clock.waiting.wait(); // StopSearch has raised its flag
                                 }
                             });
            });
        started.wait();
        store.StopSearch();
        search.join();
        // The counter needs no lock: the search thread has been joined before it is read.
        EXPECT_EQ(visited, 1u);
        // The flag is down again: the next search runs to its end.
        visited = 1;
        store.Search(0, NOW, nullptr, [&](const jxq::MrcMessage*) { visited++; });
        // The 1 set above plus all 50 messages.
        EXPECT_EQ(visited, 51u);
    }
    factory->Release();
}
} // namespace
