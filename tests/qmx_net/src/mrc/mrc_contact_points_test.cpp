// Contact points: the point function, the window of six epochs in both halves of an epoch, which
// entries give points, first come first kept, rebuilds on revision changes and window moves,
// ReplaceContact, and lookups while the tables are rebuilt.
#include "qmx_net/src/mrc/contact_point.h"
#include "qmx_net/src/mrc/mrc_contact_points.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace
{
using namespace jxq;
using mrc_test::RelayUsers;

// Checks how a secret, an epoch and a subband become a contact point, and how a point leads back
// to a contact handle, working up from the bare table to the window of tables and then the control
// of a running relay. A lookup takes a point together with a timestamp, because a point counts for
// one epoch. Adding an entry or a common point is not visible to lookups until an update or a tick
// has rebuilt the tables, so the order of change, update and lookup matters in these tests. An
// epoch lasts 2^25 ms, about 9.3 hours.
constexpr int64_t EPOCH_MS = int64_t(1) << 25;

// The offset counts from the first millisecond of the epoch and has to stay below EPOCH_MS, or the
// timestamp falls into a later epoch. Epoch 1 with the default offset gives 33554432 + 12345 =
// 33566777 ms.
NetTimestamp InEpoch(uint32_t epoch, int64_t offset_ms = 12345)
{
    return NetTimestamp::FromMs(int64_t(epoch) * EPOCH_MS + offset_ms);
}

TEST(MrcContactPoint, EveryInputChangesThePoint)
{
    uint8_t secret[32];
    // The product wraps at 256 (31 * 11 = 341 is stored as 85), but 11 is odd, so the 32 bytes
    // still all differ.
    for(uint32_t i = 0; i < 32; i++)
        secret[i] = uint8_t(i * 11);
    std::set<uint64_t> seen;
    for(uint32_t epoch : {0u, 1u, 52000u, 0x0FFFFFFFu})
        for(uint32_t sb = 0; sb < 4; sb++)
        {
            uint64_t p = GetContactPointByEpochWithSubband(secret, 32, epoch, sb);
            // The table marks an empty slot with 0, so a point of 0 could not be stored.
            EXPECT_NE(p, 0u);
            EXPECT_NE(p, ~uint64_t(0));
            EXPECT_EQ(GetContactPointByEpochWithSubband(secret, 32, epoch, sb + 4), p)
                << "subbands count mod 4";
            seen.insert(p);
        }
    // Four epochs times four subbands; a smaller set would mean that two combinations share a
    // point.
    EXPECT_EQ(seen.size(), 16u);
    const uint64_t p = GetContactPointByEpochWithSubband(secret, 32, 52000, 1);
    for(uint32_t at : {0u, 15u, 16u, 31u}) // both halves of the secret
    {
        // One flipped bit must be enough to change the point. The same XOR after the check
        // restores the secret, so the passes do not add up.
        secret[at] ^= 1;
        EXPECT_NE(GetContactPointByEpochWithSubband(secret, 32, 52000, 1), p) << at;
        secret[at] ^= 1;
    }
    // A sender's pick is one of the four.
    std::set<uint64_t> four;
    for(uint32_t sb = 0; sb < 4; sb++)
        four.insert(GetContactPointByEpochWithSubband(secret, 32, 52000, sb));
    // This variant takes no subband, so its result can be any of the four points. The test
    // therefore checks membership, and repeats the call to give different picks a chance to show
    // up.
    for(int i = 0; i < 16; i++)
        EXPECT_TRUE(four.count(GetContactPointByEpoch(secret, 32, 52000)));
}

TEST(MrcContactPoints, TheTableKeepsEveryPointThroughGrowthAndCollisions)
{
    ContactPointTable table;
    EXPECT_EQ(table.Resolve(5), 0u) << "an empty table";
    EXPECT_FALSE(table.Insert(0, 1)) << "0 marks an empty slot";
    std::vector<uint64_t> points;
    for(uint64_t i = 1; i <= 600; i++)
        points.push_back(i << 20); // the same low bits: one long run of collisions
    for(uint64_t i = 1; i <= 600; i++)
        points.push_back(~uint64_t(0) - i); // the highest slots: runs that wrap to the start
    // The value is derived from the point, so an entry that ends up with another point's value
    // during growth shows at once: point 0x100000 must give 0x100ABC.
    for(uint64_t p : points)
        ASSERT_TRUE(table.Insert(p, p ^ 0xABC));
    EXPECT_FALSE(table.Insert(points[7], 1)) << "a point keeps its first contact";
    EXPECT_EQ(table.size(), points.size());
    for(uint64_t p : points)
        EXPECT_EQ(table.Resolve(p), p ^ 0xABC);
    // 601 << 20 is the hard case: it continues the first series and shares its low bits, so the
    // lookup meets the collisions and must still end with "not found", which Resolve reports as 0.
    for(uint64_t absent : {uint64_t(1), uint64_t(601) << 20, uint64_t(12345), uint64_t(0)})
        EXPECT_EQ(table.Resolve(absent), 0u) << absent;
    *table.Find(points[3]) = 99;
    // Find returns a pointer into the table itself, so the 99 written through it must be visible
    // to a probe taken afterwards. For an absent point Find gives null where Resolve gives 0.
    EXPECT_EQ(table.GetProbe().Resolve(points[3]), 99u);
    EXPECT_EQ(table.Find(12345), nullptr);
}

TEST(MrcContactPoints, EverySubbandResolvesInsideTheWindowInBothHalvesOfAnEpoch)
{
    RelayUsers u;
    MrcContactsRepository& a = u.a->Repo();
    const uint8_t* secret = a.GetSecret(u.b_in_a);
    const uint32_t e = 52000;
    // The window moves on in the middle of an epoch, not at its start. For epoch 52000 it covers
    // 51996 to 52001 in the first half and 51997 to 52002 in the second, six epochs both times.
    struct Half
    {
        int64_t t;
        uint32_t first, last; // the window
    } halves[] = {
        {int64_t(e) * EPOCH_MS + 1000, e - 4, e + 1},
        {int64_t(e) * EPOCH_MS + EPOCH_MS / 2 + 1000, e - 3, e + 2},
    };
    for(const Half& h : halves)
    {
        MrcContactPoints points;
        points.Update(a, h.t, true, {});
        EXPECT_EQ(points.GetBase(), h.first);
        // A key added afterwards enters all six tables; the copy it was taken from keeps its own.
        const MrcContactPoints before = points;
        const uint8_t added[32] = {0xAD};
        points.AddContactPoint(added, 777);
        for(uint32_t epoch = h.first; epoch <= h.last; epoch++)
        {
            // Taking epoch % 4 as the subband lets six consecutive epochs cover all four subbands:
            // 51996 to 52001 give 0, 1, 2, 3, 0, 1.
            const uint64_t point = GetContactPointByEpochWithSubband(added, 32, epoch, epoch % 4);
            EXPECT_EQ(points.ResolveContact(point, InEpoch(epoch)), 777u);
            EXPECT_EQ(before.ResolveContact(point, InEpoch(epoch)), 0u);
        }
        EXPECT_FALSE(points.IsEpochShifting(h.t));
        // A whole epoch later the window needs a new base, while at the time of the update itself
        // it does not.
        EXPECT_TRUE(points.IsEpochShifting(h.t + EPOCH_MS));
        // The range runs from 51994 to 52004, so at least two epochs on either side of both
        // windows are tested as outside.
        for(uint32_t epoch = e - 6; epoch <= e + 4; epoch++)
            for(uint32_t sb = 0; sb < 4; sb++)
            {
                uint64_t point = GetContactPointByEpochWithSubband(secret, 32, epoch, sb);
                bool inside = epoch >= h.first && epoch <= h.last;
                EXPECT_EQ(points.ResolveContact(point, InEpoch(epoch)), inside ? u.b_in_a : 0u)
                    << "epoch " << epoch << " subband " << sb << " at " << h.t;
                // The point of one epoch does not resolve in another.
                if(inside && epoch > h.first)
                {
                    // Skipping the first epoch of the window keeps epoch - 1 inside it. The 0 then
                    // comes from a filled table that lacks this point, not from an epoch without a
                    // table.
                    EXPECT_EQ(points.ResolveContact(point, InEpoch(epoch - 1)), 0u);
                }
            }
    }
}

TEST(MrcContactPoints, WhichEntriesGivePoints)
{
    RelayUsers u;
    MrcContactsRepository& a = u.a->Repo();
    MrcContactsControl& control = u.a->relay.GetContactsControl();
    const NetTimestamp now = NetTimestamp::FromMs(u.a->relay.GetTime());
    // The lookup uses whichever subband GetContactPointByEpoch picks, so a check holds reliably
    // just when all four points of the secret are in the table. Both a secret and a public key can
    // be passed, as 32 bytes are read from either.
    auto resolves = [&](const void* secret)
    { return control.ResolveRecipient(GetContactPointByEpoch(secret, 32, now.GetEpoch()), now); };
    // The user itself (secret zero), the mutual contact's pair secret, the greeting receiver.
    EXPECT_EQ(resolves(a.GetSecret(a.GetMyself())), a.GetMyself());
    EXPECT_EQ(resolves(a.GetSecret(u.b_in_a)), u.b_in_a);
    EXPECT_EQ(resolves(u.a->greeting_secret), u.a->greeting_receiver);
    // Three secrets times four subbands make 12, so the count covers one epoch's table and not the
    // whole window, which would give 72.
    EXPECT_EQ(control.GetContactPointCount(), 12u);
    // Not the public key of a user who does not publish.
    EXPECT_EQ(resolves(&u.b->key), 0u);

    // A followed user who publishes: its public key too.
    MrcContactProfile publishing = u.b->Profile();
    publishing.SocialPreference = 1;
    a.SetProfile(u.b_in_a, publishing, now);
    // The profile change alone is not enough here; the rebuild reads the new preference and enters
    // the points of the public key.
    u.a->relay.UpdateContactPoints(true);
    EXPECT_EQ(resolves(&u.b->key), u.b_in_a);

    // A community: its public key and its secret.
    PublicKey community = {};
    community.Bytes[0] = 0xC0;
    const uint8_t community_secret[32] = {0xC1};
    uint64_t h = u.a->book->AddEntry(MRC_CONTACT_COMMUNITY, community, community_secret, "club");
    u.a->relay.UpdateContactPoints(true);
    EXPECT_EQ(resolves(&community), h);
    EXPECT_EQ(resolves(community_secret), h);

    // A relationship with none of bits 0 to 2: no points at all.
    a.SetRelationship(u.b_in_a, 0);
    // No update stands between the relationship change and this lookup, so the contact must stop
    // resolving right away, although its entry still exists.
    EXPECT_EQ(resolves(a.GetSecret(u.b_in_a)), 0u);
    EXPECT_EQ(resolves(&u.b->key), 0u);
    // A contact of the stranger's book resolves nothing here.
    EXPECT_EQ(resolves(u.c->greeting_secret), 0u);
}

TEST(MrcContactPoints, ASharedPointKeepsItsFirstContactUntilReplaced)
{
    MrcContactPoints::ContactPointMap map;
    const uint8_t secret[1][32] = {{9, 9, 9}};
    map.AddContact(77, 1001, secret, 1);
    map.AddContact(77, 1002, secret, 1);
    // The second AddContact computes the same four points as the first and finds them taken, so
    // the size is 4 and not 8.
    EXPECT_EQ(map.size(), 4u);
    for(uint32_t sb = 0; sb < 4; sb++)
        EXPECT_EQ(map.Resolve(GetContactPointByEpochWithSubband(secret[0], 32, 77, sb)), 1001u);
    map.ReplaceContact(77, 1002, secret, 1);
    for(uint32_t sb = 0; sb < 4; sb++)
        EXPECT_EQ(map.Resolve(GetContactPointByEpochWithSubband(secret[0], 32, 77, sb)), 1002u);
    const uint8_t other[1][32] = {{8}};
    // The points of this other secret were never entered, and ReplaceContact changes the contact
    // of existing points without inserting new ones.
    map.ReplaceContact(77, 1003, other, 1);
    EXPECT_EQ(map.size(), 4u) << "replacing adds nothing";

    // Through the control: the entry scanned first keeps the point; ReplaceContact moves it.
    RelayUsers u;
    PublicKey key = {};
    key.Bytes[0] = 0xC0;
    uint64_t first = u.a->book->AddEntry(MRC_CONTACT_COMMUNITY, key, secret[0], "old name");
    // Key and secret equal those of the first entry, so the two entries compete for the same
    // points.
    uint64_t second = u.a->book->AddEntry(MRC_CONTACT_COMMUNITY, key, secret[0], "new name");
    u.a->relay.UpdateContactPoints(true);
    MrcContactsControl& control = u.a->relay.GetContactsControl();
    const NetTimestamp now = NetTimestamp::FromMs(u.a->relay.GetTime());
    const uint64_t point = GetContactPointByEpoch(secret[0], 32, now.GetEpoch());
    EXPECT_EQ(control.ResolveRecipient(point, now), first);
    // The replacement works on the current tables, so the next lookup sees it without an update.
    control.ReplaceContact(second, 0);
    EXPECT_EQ(control.ResolveRecipient(point, now), second);
    // These five epochs are in the window in both halves of an epoch: it spans -4 to +1 in the
    // first half and -3 to +2 in the second. The check therefore holds whatever time the relay's
    // clock shows.
    for(uint32_t epoch = now.GetEpoch() - 3; epoch <= now.GetEpoch() + 1; epoch++)
        EXPECT_EQ(control.ResolveRecipient(GetContactPointByEpoch(secret[0], 32, epoch), InEpoch(epoch)),
                  second);
}

TEST(MrcContactPoints, TheTickRebuildsOnARevisionChangeAndMovesWithTheClock)
{
    RelayUsers u;
    MrcContactsControl& control = u.a->relay.GetContactsControl();
    const int64_t t = u.a->relay.GetTime();
    const NetTimestamp now = NetTimestamp::FromMs(t);
    const uint8_t secret[32] = {0x5E};
    uint64_t entry = u.a->book->AddEntry(MRC_CONTACT_SPECIAL, PublicKey{}, secret, "receiver");
    auto resolves = [&](const NetTimestamp& when)
    { return control.ResolveRecipient(GetContactPointByEpoch(secret, 32, when.GetEpoch()), when); };
    EXPECT_EQ(resolves(now), 0u) << "not before an update";
    control._10SecondTick(t);
    EXPECT_EQ(resolves(now), entry) << "the revision grew";

    // Three epochs on, the window has moved: the far future resolves, the old epochs do not.
    const int64_t later = t + 3 * EPOCH_MS;
    const NetTimestamp then = NetTimestamp::FromMs(later);
    // The window built at t ends one or two epochs ahead, so three epochs ahead has no table until
    // the next tick.
    EXPECT_EQ(resolves(then), 0u);
    control._10SecondTick(later);
    EXPECT_EQ(resolves(then), entry);
    // Seen from the new time this lies five epochs back, while the window keeps four at most.
    // Before the second tick the same epoch was still covered.
    EXPECT_EQ(resolves(NetTimestamp::FromMs(t - 2 * EPOCH_MS)), 0u);

    // Common contact points enter at the next update.
    const uint8_t common[32] = {0xCC};
    control.AddCommonContactPoint(common, 4242);
    EXPECT_EQ(control.ResolveRecipient(GetContactPointByEpoch(common, 32, then.GetEpoch()), then), 0u);
    // Neither the clock nor the contacts have changed since the tick, so this update must notice
    // the change in the common points by itself. The same holds after they are cleared.
    control.UpdateContactPoints(later, false);
    EXPECT_EQ(control.ResolveRecipient(GetContactPointByEpoch(common, 32, then.GetEpoch()), then), 4242u);
    control.ClearCommonContactPoints();
    control.UpdateContactPoints(later, false);
    EXPECT_EQ(control.ResolveRecipient(GetContactPointByEpoch(common, 32, then.GetEpoch()), then), 0u);

    // Without a user nothing is updated; Term drops the tables.
    control.Term();
    EXPECT_EQ(control.GetContactPointCount(), 0u);
    EXPECT_EQ(resolves(then), 0u);
}

TEST(MrcContactPoints, LookupsDuringRebuildsSeeWholeTables)
{
    RelayUsers u;
    MrcContactsControl& control = u.a->relay.GetContactsControl();
    const int64_t t = u.a->relay.GetTime();
    const uint8_t* secret = u.a->Repo().GetSecret(u.b_in_a);
    std::vector<std::pair<uint64_t, NetTimestamp>> probes;
    // Going back at most three epochs keeps the 16 probes inside the window in either half of an
    // epoch, so a correct lookup never has a reason to fail.
    for(int64_t back = 0; back < 4; back++)
    {
        NetTimestamp when = NetTimestamp::FromMs(t - back * EPOCH_MS);
        for(uint32_t sb = 0; sb < 4; sb++)
            probes.push_back({GetContactPointByEpochWithSubband(secret, 32, when.GetEpoch(), sb), when});
    }
    constexpr int READERS = 3;
    // The extra count is for the main thread: rebuilding starts once the readers are running,
    // which makes lookups and rebuilds overlap.
    std::latch started(READERS + 1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> wrong{0}, lookups{0};
    std::vector<std::thread> readers;
    for(int r = 0; r < READERS; r++)
        readers.emplace_back(
            [&]
            {
                started.arrive_and_wait();
                while(!stop.load())
                    for(const auto& [point, when] : probes)
                    {
                        // The comparison is evaluated before the addition and adds 0 or 1. A
                        // reader that met a table still being filled would get 0 instead of the
                        // handle and raise the count.
                        wrong += control.ResolveRecipient(point, when) != u.b_in_a;
                        lookups++;
                    }
            });
    started.arrive_and_wait();
    for(int i = 0; i < 40; i++)
    {
        control.UpdateContactPoints(t, true);
        // Replacing the contact by itself writes to the tables but leaves the right answer
        // unchanged, so the readers can compare with one fixed handle throughout.
        control.ReplaceContact(u.b_in_a, 0);
    }
    stop = true;
    // The readers use the locals of this test by reference and must end before those go out of
    // scope.
    for(std::thread& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0u);
    // Without this check the test would also pass if no lookup had taken place.
    EXPECT_GT(lookups.load(), 0u);
}
} // namespace
