/*
 * Checks how a change to a contact book is saved: the list is stamped, the revision rises by one
 * and, depending on two flags, the contact points are recomputed and the replicated copy is
 * written. A full change is written at once, while a light one stays pending until OnTick or Term
 * finds the last write more than a day old. SavedBook signs a book in on a fake node whose network
 * and wall clocks the tests move by hand. The store's last_write_dkvs value shows whether and when
 * a write happened.
 */
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <gtest/gtest.h>

using namespace osn;
using vyra_testing::FakeSocialNode;
using vyra_testing::MakePerson;

namespace
{
constexpr int64_t DAY_MS = 86400000;

struct SavedBook
{
    // Declared before book, which is constructed on it and, as members are destroyed in reverse
    // order, goes away first.
    FakeSocialNode node;
    Contacts book{node};

    SavedBook() { EXPECT_TRUE(book.Init(false, 0)); }
    ~SavedBook() { book.Term(); }

    // The wall-clock time of the last replicated write, 0 when there was none.
    int64_t LastReplicatedWrite()
    {
        return node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0);
    }
    int64_t Modified()
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->GetModified();
    }
};
} // namespace

TEST(ContactBookSaves, EachFormRecomputesContactPointsAndReachesTheReplicatedCopyAsItSays)
{
    struct Case
    {
        bool light, local_only;
        int contact_point_updates;
        bool written_at_once, pending;
    } cases[] = {
        {false, false, 1, true, false},
        {true, false, 0, false, true},
        {false, true, 1, false, false},
        {true, true, 0, false, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "light " << c.light << " local_only " << c.local_only);
        SavedBook b;
        // Signing in has already forced updates, so only the difference from here counts.
        int forced = b.node.forced_updates;
        int64_t revision = b.book.GetRevision();
        // The two clocks move by different amounts, 5000 and 7000 ms, so the checks can tell that
        // the list is stamped in network time and the replicated write in wall-clock time.
        b.node.network_time += 5000;
        b.node.wall_time += 7000;
        b.book._ContactDatabaseModified(c.light, c.local_only);
        EXPECT_EQ(b.book.GetRevision(), revision + 1);
        EXPECT_EQ(b.Modified(), b.node.GetNetworkTime());
        EXPECT_EQ(b.node.forced_updates - forced, c.contact_point_updates);
        EXPECT_EQ(b.LastReplicatedWrite(), c.written_at_once ? b.node.GetWallClockTime() : 0);
        EXPECT_EQ(b.book.IsSavePending(), c.pending);
    }
}

TEST(ContactBookSaves, ALightChangeReachesTheReplicatedCopyADayAfterTheLastWrite)
{
    SavedBook b;
    b.book._ContactDatabaseModified(false, false);
    int64_t first = b.node.GetWallClockTime();
    ASSERT_EQ(b.LastReplicatedWrite(), first);

    b.node.wall_time += 1000;
    b.book._ContactDatabaseModified(true, false);
    // The day is counted from the last write, not from the light change 1000 ms after it, which
    // would be due only at first + DAY_MS + 1001.
    b.node.wall_time = first + DAY_MS; // not yet later than a day
    b.book.OnTick();
    EXPECT_TRUE(b.book.IsSavePending());
    EXPECT_EQ(b.LastReplicatedWrite(), first);

    b.node.wall_time = first + DAY_MS + 1;
    b.book.OnTick();
    EXPECT_FALSE(b.book.IsSavePending());
    EXPECT_EQ(b.LastReplicatedWrite(), first + DAY_MS + 1);
}

TEST(ContactBookSaves, SigningOutWritesADueCopyAndKeepsAnEarlyOnePending)
{
    SavedBook b;
    b.book._ContactDatabaseModified(true, false); // never written: due at once
    b.book.Term();
    EXPECT_EQ(b.LastReplicatedWrite(), b.node.GetWallClockTime());

    ASSERT_TRUE(b.book.Init(false, 0));
    b.book._ContactDatabaseModified(true, false);
    b.node.wall_time += 1000;
    // Only 1000 ms after the last write, so Term leaves the copy unwritten and the stored time
    // stays one second behind the clock.
    b.book.Term();
    EXPECT_EQ(b.LastReplicatedWrite(), b.node.GetWallClockTime() - 1000);
}

TEST(ContactBookSaves, TheStampChangesTheSnapshotReadersHoldWithoutCopyingIt)
{
    SavedBook b;
    b.book._InsertContact(MakePerson(b.node, 2));
    Contacts::Snapshot held(b.book.GetList());
    b.node.network_time += 3000;
    b.book._ContactDatabaseModified(true, true);
    EXPECT_EQ(held->GetModified(), b.node.GetNetworkTime());
    Contacts::Snapshot now(b.book.GetList());
    // The same address for both snapshots: the stamp is set in place, so a reader holding a
    // snapshot sees GetModified change under it.
    EXPECT_EQ(&*now, &*held);
}

TEST(ContactBookSaves, SigningInCountsANewUsersBookAsChangedAndAnExistingOneAsLoaded)
{
    SavedBook existing;
    EXPECT_EQ(existing.book.GetRevision(), 0);
    EXPECT_EQ(existing.LastReplicatedWrite(), 0);
    // Each built-in community listed at sign-in recomputes the contact points, then the sign-in.
    EXPECT_EQ(existing.node.forced_updates, 3);

    FakeSocialNode node;
    Contacts book(node);
    ASSERT_TRUE(book.Init(true, 0));
    EXPECT_EQ(book.GetRevision(), 1);
    EXPECT_EQ(node.forced_updates, 3); // the built-ins', then by the save, not a second time
    EXPECT_EQ(node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0),
              node.GetWallClockTime());
    EXPECT_FALSE(book.IsSavePending());
}

TEST(ContactBookSaves, TheRelayReadsTheRevisionThroughItsRepository)
{
    SavedBook b;
    ContactsRepository repository(b.book, b.node);
    osn_contact handle = b.book._InsertContact(MakePerson(b.node, 2))->Handle;
    uint64_t before = repository.GetRepositoryRevisionNumber();
    b.book.Remove(handle, 3); // a view every new person has
    EXPECT_EQ(repository.GetRepositoryRevisionNumber(), before + 1);
    repository.Release(); // the node owns the book
    EXPECT_NE(b.book.GetContact(handle), nullptr);
}

TEST(ContactBookSaves, AStampBeforeSigningInStaysInItsOwnBook)
{
    FakeSocialNode node;
    Contacts first(node), second(node);
    // Neither book has signed in. Both start from one shared empty list, so stamping that list in
    // place would also date the one second reads.
    first._ContactDatabaseModified(true, true);
    Contacts::Snapshot mine(first.GetList()), other(second.GetList());
    EXPECT_EQ(mine->GetModified(), node.GetNetworkTime());
    EXPECT_EQ(other->GetModified(), 0); // not the empty list every book starts from
}
