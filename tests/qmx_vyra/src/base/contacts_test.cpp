/*
 * Tests the contact book against a fake node: how a record gets its handle, which maps list it,
 * and how it is removed, expires, stores data and is filtered into lists. A record passes through
 * Insert, where the book takes its handle from the stored id map or else draws the identity's
 * first free candidate, which Candidates works out separately. The Book helpers read the list's
 * maps directly, since GetContact hides deletion records. Tests move the network clock by hand,
 * and expiry shows only after a further insertion. Replaced records are freed with a delay, which
 * Flush ends.
 */
#include "qmx_vyra/src/base/contacts.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_vyra/src/base/contact_deleted.h"
#include "qmx_vyra/src/base/contact_runtime_data.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace osn;
using vyra_testing::FakeSocialNode;
using vyra_testing::MakeCommunity;
using vyra_testing::MakeGroup;
using vyra_testing::MakePerson;
using vyra_testing::TestUser;

namespace
{
// gtest's comparison macros take their arguments by reference; returning a copy keeps them from
// binding to a field inside a record.
template <typename T> T V(T value) { return value; }

// The handle candidates of an identity, computed as the book's rule says, apart from its code:
// zlib's CRC-32 with its bytes reversed seeds the two multiply-with-carry streams.
std::vector<osn_contact> Candidates(const ContactBase& record, int count)
{
    uint8_t identity[33];
    record.GetIdentity(identity);
    uint32_t b = __builtin_bswap32(uint32_t(crc32(0, identity, 33)));
    // A multiply-with-carry stream at a fixed point repeats one value for ever: 0 for both
    // streams, 18000 * 65536 - 1 = 0x464FFFFF for w, 36969 * 65536 - 1 = 0x9068FFFF for z. Such a
    // seed is shifted first; with b = 0 every x would be 0 and the loop below would never end.
    if(b == 0 || b == 0x464FFFFF || b * b == 0x9068FFFF)
        b += sec::_details::CipherInitVec<16>::SEED_REPLACEMENT_OFFSET;
    uint32_t z = b * b, w = b;
    std::vector<osn_contact> out;
    while(int(out.size()) < count)
    {
        z = 36969 * (z & 0xFFFF) + (z >> 16);
        w = 18000 * (w & 0xFFFF) + (w >> 16);
        auto x = int32_t((z << 16) + w);
        // INT32_MIN is ruled out first because its absolute value does not fit an int32_t. A
        // refused value does not count towards the result, and the limit of 17 keeps small handles
        // such as 0 and 1 out of the draw.
        if(x != INT32_MIN && std::abs(x) >= 17)
            out.push_back(std::abs(x));
    }
    return out;
}

// The key under which the id map files an identity: the SHA-256 of its 33 bytes. The length is
// given to the string because a digest may contain zero bytes.
std::string IdKey(const ContactBase& record)
{
    uint8_t identity[33], key[32];
    record.GetIdentity(identity);
    (void)ext::ipp::Sha256(identity, 33, key);
    return std::string(reinterpret_cast<const char*>(key), 32);
}

struct Book
{
    FakeSocialNode node;
    Contacts book{node};

    explicit Book(uint8_t user = 1) : node(user) { EXPECT_TRUE(book.Init(false, 0)); }
    ~Book() { book.Term(); }

    template <typename R> R* Insert(R* record) { return static_cast<R*>(book._InsertContact(record)); }
    // Reads the map itself, so it also finds what GetContact answers with null: deletion records
    // and the negative handle of the anonymous anchor. Null means no entry or an entry without a
    // record.
    const ContactBase* ByHandle(osn_contact handle)
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByHandle.get(handle);
    }
    // Tells the two null cases of ByHandle apart: an expired record leaves its entry with a null
    // record, a removed anchor leaves no entry.
    bool HasHandleEntry(osn_contact handle)
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByHandle.has(handle);
    }
    const Contact* ByAddress(const ContactAddress& address)
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByAddress.get(address);
    }
    // Plants the handle an identity is to get. It must run before the record is inserted, as
    // insertion looks into the id map first. The value is the handle's raw bytes.
    void PutIdMap(const ContactBase& record, osn_contact handle)
    {
        ext::RocksDB id_map;
        id_map = node.GetUserStorage().GetDatabase().Get("idmap", true);
        ASSERT_TRUE(id_map.Set(IdKey(record), ext::SliceValue(&handle, sizeof(handle))));
    }
    void Advance(int64_t ms) { node.network_time += ms; }
};

// Takes a copy to sort, so lists compare without regard to order while a duplicate or missing
// handle still shows.
std::vector<osn_contact> Sorted(std::vector<osn_contact> handles)
{
    std::sort(handles.begin(), handles.end());
    return handles;
}
} // namespace

TEST(ContactBook, OneIdentityInTwoUserStoresGetsOneHandle)
{
    Book device_a(1), device_b(1); // two devices of one user
    Book stranger(9);
    ContactUser* on_a = device_a.Insert(MakePerson(device_a.node, 2));
    ContactUser* on_b = device_b.Insert(MakePerson(device_b.node, 2));
    ContactUser* other = stranger.Insert(MakePerson(stranger.node, 2));
    EXPECT_EQ(V(on_a->Handle), V(on_b->Handle));
    EXPECT_EQ(V(on_a->Handle), Candidates(*on_a, 1)[0]);
    EXPECT_NE(V(other->Handle), V(on_a->Handle)); // another user shares another secret with them
    EXPECT_EQ(device_a.book.GetContact(on_a->Handle), on_a);
    EXPECT_EQ(device_a.book.GetContact(on_a->GetAddress()), on_a);
}

TEST(ContactBook, DrawnHandlesFollowTheCandidatesAndSkipTakenOnes)
{
    Book b;
    // Every handle is the identity's first free candidate of at least 17.
    std::set<osn_contact> seen;
    for(uint8_t user = 2; user < 60; user++)
    {
        ContactUser* person = b.Insert(MakePerson(b.node, user));
        std::vector<osn_contact> candidates = Candidates(*person, 8);
        auto first_free =
            std::find_if(candidates.begin(), candidates.end(), [&](osn_contact c) { return !seen.count(c); });
        EXPECT_EQ(V(person->Handle), *first_free);
        EXPECT_GE(V(person->Handle), 17);
        seen.insert(V(person->Handle));
    }
    // A collision: another identity already holds this one's first candidate.
    ContactUser* later = MakePerson(b.node, 70);
    std::vector<osn_contact> candidates = Candidates(*later, 2);
    ContactUser* holder = MakePerson(b.node, 71);
    // An id-map entry goes before any draw, so holder takes the handle that later would draw
    // first, and later has to move on to its second candidate.
    b.PutIdMap(*holder, candidates[0]);
    b.Insert(holder);
    EXPECT_EQ(V(holder->Handle), candidates[0]);
    b.Insert(later);
    EXPECT_EQ(V(later->Handle), candidates[1]);
}

TEST(ContactBook, AZeroSecretIsTheAnonymousAnchor)
{
    Book b;
    const uint8_t zero[32] = {};
    auto* anchor = b.Insert(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, ANCHOR_NEVER_EXPIRES, zero));
    EXPECT_EQ(V(anchor->Handle), CONTACT_ANONYMOUS_ANCHOR);
    EXPECT_EQ(b.ByHandle(CONTACT_ANONYMOUS_ANCHOR), anchor);
    EXPECT_EQ(b.book.GetContact(CONTACT_ANONYMOUS_ANCHOR), nullptr); // negative handles name no record
    auto* random = b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, 5000));
    EXPECT_GE(V(random->Handle), 17);
    EXPECT_EQ(b.book.GetContact(random->Handle), random);
}

TEST(ContactBook, TheIdMapHandleIsKeptOverADeletionRecordAndRedrawnOverAnotherIdentity)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    osn_contact handle = person->Handle;
    b.book.Remove(handle, VIEW_ALL);
    EXPECT_EQ(b.ByHandle(handle)->GetKind(), CONTACT_DELETED);
    // Added again: the same identity finds its handle held by its own deletion record.
    ContactUser* again = b.Insert(MakePerson(b.node, 2));
    EXPECT_EQ(V(again->Handle), handle);
    EXPECT_EQ(b.book.GetContact(handle), again);
    EXPECT_EQ(b.book.GetContact(again->GetAddress()), again);

    // The id map points an identity at a handle that another live identity holds now.
    ContactUser* other = MakePerson(b.node, 3);
    b.PutIdMap(*other, handle);
    b.Insert(other);
    EXPECT_NE(V(other->Handle), handle);
    EXPECT_EQ(b.book.GetContact(handle), again);
    // And the new handle is what the id map keeps from now on.
    ContactUser* twin = MakePerson(b.node, 3);
    b.Insert(twin);
    EXPECT_EQ(V(twin->Handle), V(other->Handle));
    // By now person, its deletion record and other have all been replaced, so none of them may be
    // read after this.
    os::DelayedGarbageCollection::Flush();
}

TEST(ContactBook, EveryKindGoesIntoItsMapsAndAReplacementTakesItsPlace)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    ContactGroup* group = b.Insert(MakeGroup(b.node, 30, {1, 2}));
    ContactCommunity* community = b.Insert(MakeCommunity(b.node, 40, false, false));
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        EXPECT_EQ(snapshot->ByAddress.get(person->GetAddress()), person);
        EXPECT_EQ(snapshot->ByAddress.get(group->GetAddress()), group);
        EXPECT_EQ(snapshot->ByGroupId.get(GetGroupId(*group)), group);
        EXPECT_EQ(snapshot->ByAddress.get(community->GetAddress()), community);
        EXPECT_EQ(snapshot->BySwarm.get(community->GetSwarmAddress()), community);
        EXPECT_EQ(snapshot->ByHandle.size(), 3u + 2); // and the two built-in communities
    }
    // The same identities again, as new records: same handles, every map on the new record.
    ContactUser* person2 = b.Insert(MakePerson(b.node, 2));
    // One more member but the same handle and group id: the member list is no part of a group's
    // identity.
    ContactGroup* group2 = b.Insert(MakeGroup(b.node, 30, {1, 2, 3}));
    ContactCommunity* community2 = b.Insert(MakeCommunity(b.node, 40, false, false));
    EXPECT_EQ(V(person2->Handle), V(person->Handle));
    EXPECT_EQ(V(group2->Handle), V(group->Handle));
    EXPECT_EQ(V(community2->Handle), V(community->Handle));
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        EXPECT_EQ(snapshot->ByHandle.size(), 3u + 2); // and the two built-in communities
        EXPECT_EQ(snapshot->ByAddress.get(person2->GetAddress()), person2);
        EXPECT_EQ(snapshot->ByGroupId.get(GetGroupId(*group2)), group2);
        EXPECT_EQ(snapshot->BySwarm.get(community2->GetSwarmAddress()), community2);
    }
    // A display name that needs more room: a clone in the record's place.
    rt::String_Ref longer("a much longer display name");
    auto* renamed = static_cast<ContactUser*>(Contact::Clone(*person2, &longer));
    {
        // GetList() gives only const access, hence the cast. The edit goes to a clone of the list,
        // not the one readers may hold, and the checks wait until the updater has gone out of
        // scope.
        os::ThreadSafeMutable<ContactList>::Updater update(
            const_cast<os::ThreadSafeMutable<ContactList>&>(b.book.GetList()));
        update._Clone()->ReplaceContact(renamed);
    }
    EXPECT_EQ(b.book.GetContact(person->Handle), renamed);
    EXPECT_EQ(b.book.GetContact(renamed->GetAddress()), renamed);
    EXPECT_EQ(renamed->GetDisplayName(), longer);
    os::DelayedGarbageCollection::Flush(); // the replaced records go, and nothing still uses them
    EXPECT_EQ(b.book.GetContact(renamed->Handle), renamed);
}

TEST(ContactBook, DeletionRecordsAndAnchorsExpireLeavingNullEntries)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    osn_contact handle = person->Handle;
    ContactAddress address = person->GetAddress();
    int64_t removed_at = b.node.GetNetworkTime();
    b.book.Remove(handle, VIEW_ALL);
    EXPECT_EQ(b.book.GetContact(handle), nullptr);
    EXPECT_EQ(b.book.GetContact(address), nullptr);
    EXPECT_EQ(b.ByAddress(address)->GetKind(), CONTACT_DELETED); // still known by address

    // An anchor leaves ANCHOR_GRACE_MS after its expiry, so taking the grace off here makes its
    // limit removed_at + DELETION_RECORD_LIFETIME_MS, the same as the deletion record's.
    int64_t expiry = removed_at + DELETION_RECORD_LIFETIME_MS - ANCHOR_GRACE_MS; // both limits at one time
    auto* anchor =
        b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, removed_at, expiry));
    // Copied because the cleanup frees the anchor, and its handle is still looked up afterwards.
    osn_contact anchor_handle = anchor->Handle;

    // Exactly at the limits both stay; the next insertion after them cleans up.
    b.node.network_time = removed_at + DELETION_RECORD_LIFETIME_MS;
    b.Insert(MakePerson(b.node, 3));
    EXPECT_NE(b.ByAddress(address), nullptr);
    EXPECT_EQ(b.ByHandle(anchor_handle), anchor);
    b.node.network_time = removed_at + DELETION_RECORD_LIFETIME_MS + 1;
    b.Insert(MakePerson(b.node, 4));
    EXPECT_EQ(b.ByAddress(address), nullptr);
    EXPECT_TRUE(b.HasHandleEntry(handle));
    EXPECT_EQ(b.ByHandle(handle), nullptr);
    EXPECT_TRUE(b.HasHandleEntry(anchor_handle));
    EXPECT_EQ(b.ByHandle(anchor_handle), nullptr);
    os::DelayedGarbageCollection::Flush();
    // The identity keeps its handle in the id map for good.
    ContactUser* back = b.Insert(MakePerson(b.node, 2));
    EXPECT_EQ(V(back->Handle), handle);
}

// The book remembers when its next record expires; a record deleted in place, or listed after that
// was worked out, still leaves on time.
TEST(ContactBook, ExpiryIsOnTimeWhateverOrderRecordsCameIn)
{
    const int64_t hour = 3600000;
    Book b;
    int64_t start = b.node.GetNetworkTime();
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    osn_contact handle = person->Handle;
    ContactAddress address = person->GetAddress();
    // If the book kept only this anchor's expiry, 360000000 ms away, the earlier one of the
    // deletion record below would be missed.
    auto* late =
        b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, start, start + 100 * hour));
    b.book.Remove(handle, VIEW_ALL); // deleted in place, expiring well before the anchor

    b.node.network_time = start + DELETION_RECORD_LIFETIME_MS + 1;
    b.Insert(MakePerson(b.node, 3));
    EXPECT_EQ(b.ByAddress(address), nullptr);
    EXPECT_EQ(b.ByHandle(handle), nullptr);

    // Listed after the book last looked, and expiring before the anchor it then found.
    int64_t now = b.node.GetNetworkTime();
    auto* early = b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, now, now + hour));
    osn_contact early_handle = early->Handle;
    // One millisecond past the limit of early, now + 3600000 + ANCHOR_GRACE_MS. The anchor in late
    // is not due before start + 360000000 + ANCHOR_GRACE_MS, so it stays.
    b.node.network_time = now + hour + ANCHOR_GRACE_MS + 1;
    b.Insert(MakePerson(b.node, 4));
    EXPECT_EQ(b.ByHandle(early_handle), nullptr);
    EXPECT_EQ(b.ByHandle(late->Handle), late);
    os::DelayedGarbageCollection::Flush();
}

TEST(ContactBook, RemovePerKindAndView)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    ContactUser* known = b.Insert(MakePerson(b.node, 3, 0x000E));    // added, and a co-member
    ContactUser* comember = b.Insert(MakePerson(b.node, 4, 0x0004)); // only through the group
    ContactUser* twice = b.Insert(MakePerson(b.node, 5, 0x0004));    // in two groups
    ContactGroup* group = b.Insert(MakeGroup(b.node, 30, {1, 3, 4, 5}));
    b.Insert(MakeGroup(b.node, 31, {1, 5}));
    ContactCommunity* community = b.Insert(MakeCommunity(b.node, 40, false, false));
    const uint8_t payload[] = {1, 2, 3};
    ASSERT_TRUE(b.book.SetContactData(person->Handle, 7, payload, 3));
    ASSERT_TRUE(b.book.SetContactData(known->Handle, 7, payload, 3));

    // A view: its bit only, and only when set.
    int64_t before = b.book.GetRevision();
    b.book.Remove(person->Handle, 5);
    EXPECT_FALSE(person->HasView(5));
    EXPECT_TRUE(person->HasView(4));
    EXPECT_EQ(b.book.GetRevision(), before + 1);
    b.book.Remove(person->Handle, 5);
    // A view is a bit from 0 to 63; a number outside that range is ignored and counts as no
    // change.
    b.book.Remove(person->Handle, 64); // no such view
    b.book.Remove(person->Handle, -3);
    EXPECT_EQ(b.book.GetRevision(), before + 1);

    // The clock moves on so that a modified time equal to now can only come from the removals
    // below.
    b.node.network_time += 10;
    int64_t now = b.node.GetNetworkTime();
    // Removal clears only the added bit: 0x000E without 0x0002 is 0x000C. The co-member bit 0x0004
    // is still set, so the record stays a user instead of becoming a deletion record.
    b.book.Remove(known->Handle, VIEW_ALL);
    EXPECT_EQ(known->GetKind(), CONTACT_USER);
    EXPECT_EQ(known->GetRelationship(), 0x000C);
    EXPECT_EQ(known->GetModified(), now);
    std::string data;
    EXPECT_TRUE(b.book.GetContactData(known->Handle, 7, data)); // kept for the group's sake

    // A group is not turned into a deletion record: it gets the relationship 0x0600 and stays
    // under its handle. Removal also drops the co-member bit 0x0004 of members whom no other group
    // holds: user 4 is in group 30 only, user 5 in 31 too.
    b.book.Remove(group->Handle, VIEW_ALL);
    EXPECT_EQ(group->GetRelationship(), 0x0600);
    EXPECT_EQ(group->GetModified(), now);
    EXPECT_EQ(b.book.GetContact(group->Handle), group); // still listed
    EXPECT_EQ(comember->GetRelationship(), 0x0000);     // no other group holds them
    EXPECT_EQ(twice->GetRelationship(), 0x0004);        // the second group still does
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        EXPECT_EQ(snapshot->ByGroupId.get(GetGroupId(*group)), nullptr);
    }

    // Unlike known, this person is in no group and becomes a deletion record. The old record is
    // read again below, so Flush must wait until the end.
    b.book.Remove(person->Handle, VIEW_ALL);
    EXPECT_EQ(b.ByHandle(person->Handle)->GetKind(), CONTACT_DELETED);
    EXPECT_FALSE(b.book.GetContactData(person->Handle, 7, data));
    uint8_t out[8];
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 7, out, sizeof(out)), -1); // its data went too

    b.book.Remove(community->Handle, VIEW_ALL);
    const auto* deleted = static_cast<const ContactDeleted*>(b.ByHandle(community->Handle));
    EXPECT_EQ(deleted->GetKind(), CONTACT_DELETED);
    EXPECT_EQ(deleted->GetPreviousKind(), CONTACT_COMMUNITY);
    // The clock moves again so the two dates differ. The pointer in deleted still leads to the
    // first removal's record, which shows that it is dated in place, and its previous kind stays
    // the community, not CONTACT_DELETED.
    b.node.network_time += 10;
    b.book.Remove(community->Handle, VIEW_ALL); // a deletion record is dated anew
    EXPECT_EQ(deleted->GetModified(), b.node.GetNetworkTime());
    EXPECT_EQ(deleted->GetPreviousKind(), CONTACT_COMMUNITY);

    // Anchors, the anonymous one too, leave the book at once.
    const uint8_t zero[32] = {};
    b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, ANCHOR_NEVER_EXPIRES, zero));
    auto* anchor =
        b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, ANCHOR_NEVER_EXPIRES));
    osn_contact anchor_handle = anchor->Handle;
    b.book.Remove(CONTACT_ANONYMOUS_ANCHOR, VIEW_ALL);
    b.book.Remove(anchor_handle, VIEW_ALL);
    EXPECT_FALSE(b.HasHandleEntry(CONTACT_ANONYMOUS_ANCHOR));
    EXPECT_FALSE(b.HasHandleEntry(anchor_handle));
    os::DelayedGarbageCollection::Flush();
}

TEST(ContactBook, ViewsAndLocalFlags)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    osn_contact h = person->Handle;
    // Handles 0 and 1 pass even for the views -7 and 200. Another handle needs a listed contact,
    // and then VIEW_ALL or a view from 0 to 63 whose bit is set; an unknown handle fails even for
    // VIEW_ALL.
    struct Case
    {
        osn_contact handle;
        osn_view view;
        bool has;
    } cases[] = {
        {0, 5, true},          {0, -7, true},  {1, 200, true}, {h, VIEW_ALL, true}, {h, 0, true},
        {h, 63, true},         {h, 64, false}, {h, -1, false}, {h + 1, 0, false},   {h + 1, VIEW_ALL, false},
        {-3, VIEW_ALL, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(b.book.HasView(c.handle, c.view), c.has) << c.handle << " " << c.view;

    b.book.Remove(h, 40);
    EXPECT_FALSE(b.book.HasView(h, 40));
    int64_t revision = b.book.GetRevision();
    b.book.AddView(h, 40);
    EXPECT_TRUE(b.book.HasView(h, 40));
    EXPECT_EQ(b.book.GetRevision(), revision + 1);
    b.book.AddView(h, 40); // already set: no save
    b.book.AddView(h, 64);
    b.book.AddView(h, VIEW_ALL);
    EXPECT_EQ(b.book.GetRevision(), revision + 1);

    // SetContactFlag works on the high byte only. 0x0001 lies in the low byte, so the call
    // succeeds without touching the record or storing runtime data.
    person->SetSocialFlag(0x0018);
    EXPECT_TRUE(b.book.SetContactFlag(h, 0x0001, true)); // low byte: nothing to do
    EXPECT_EQ(person->GetSocialFlag(), 0x0018);
    std::string runtime;
    EXPECT_FALSE(b.book.GetContactData(h, CONTACT_DATA_RUNTIME, runtime));
    // Of 0x0218 only 0x0200 is new: 0x0018 becomes 0x0218 in memory, and the high byte 0x02 is
    // stored at once, without waiting for OnTick, as the last byte of the runtime data.
    EXPECT_TRUE(b.book.SetContactFlag(h, 0x0218, true));
    EXPECT_EQ(person->GetSocialFlag(), 0x0218);
    ASSERT_TRUE(b.book.GetContactData(h, CONTACT_DATA_RUNTIME, runtime));
    EXPECT_EQ(runtime.size(), RUNTIME_DATA_SIZE);
    EXPECT_EQ(uint8_t(runtime[17]), 0x02);
    EXPECT_TRUE(b.book.SetContactFlag(h, 0x0400, false)); // already clear
    EXPECT_TRUE(b.book.SetContactFlag(h, 0x0200, false));
    EXPECT_EQ(person->GetSocialFlag(), 0x0018);
    EXPECT_FALSE(b.book.SetContactFlag(h + 1, 0x0200, true));
    EXPECT_FALSE(b.book.SetContactFlag(0, 0x0200, true));
}

TEST(ContactBook, ContactDataInBothFormsAndRuntimeDataAtTheNextTick)
{
    Book b;
    ContactUser* person = b.Insert(MakePerson(b.node, 2));
    const char text[] = "hello";
    ASSERT_TRUE(b.book.SetContactData(person->Handle, 300, text, 5));
    std::string out;
    ASSERT_TRUE(b.book.GetContactData(person->Handle, 300, out));
    EXPECT_EQ(out, "hello");
    char small[3];
    // The buffer form returns the bytes copied, not the stored length: 5 bytes into a buffer of 3
    // give 3 and "hel", with no terminating zero.
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 300, small, sizeof(small)), 3);
    EXPECT_EQ(std::string(small, 3), "hel");
    char large[16];
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 300, large, sizeof(large)), 5);
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 301, large, sizeof(large)), -1);
    // Empty data is a value of its own: reading it gives 0, while a missing key gives -1.
    ASSERT_TRUE(b.book.SetContactData(person->Handle, 302, nullptr, 0));
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 302, large, sizeof(large)), 0);
    // The stored form: the write's network time, then the data, under the address and the key.
    ext::RocksDB family;
    family = b.node.GetUserStorage().GetDatabase().Get("contact_data", true);
    std::string stored;
    ASSERT_TRUE(family.Get(ContactDataKey(person->GetAddress(), 300), stored));
    int64_t time = b.node.GetNetworkTime();
    // 8 bytes of time and 5 of text make 13; the time is stripped on reading, which is why the
    // call above returns 5.
    EXPECT_EQ(stored, std::string(reinterpret_cast<const char*>(&time), 8) + "hello");
    // A stored value shorter than its time holds nothing.
    ASSERT_TRUE(family.Set(ContactDataKey(person->GetAddress(), 303), "abc"));
    EXPECT_EQ(b.book.GetContactData(person->GetAddress(), 303, large, sizeof(large)), -1);
    EXPECT_FALSE(b.book.GetContactData(person->Handle, 303, out));
    EXPECT_FALSE(b.book.SetContactData(-5, 300, text, 5));

    person->SetSocialFlag(0x0300);
    // These two only change the record in memory and mark it as changed. OnTick writes the runtime
    // data and clears the mark, so the store has nothing before it.
    EXPECT_TRUE(b.book.UpdateLastSent(person, 111));
    EXPECT_TRUE(b.book.UpdateLastRecv(person, 222));
    EXPECT_FALSE(b.book.GetContactData(person->Handle, CONTACT_DATA_RUNTIME, out));
    b.book.OnTick();
    ASSERT_TRUE(b.book.GetContactData(person->Handle, CONTACT_DATA_RUNTIME, out));
    EXPECT_FALSE(person->IsRuntimeChanged());
    // Bytes 0 to 7 hold the sent time, 8 to 15 the received time, and the last two belong to the
    // flags. Of 0x0300 the high byte 0x03 goes to byte 17; byte 16 stays 0.
    std::string expected(18, '\0');
    int64_t sent = 111, received = 222;
    std::memcpy(expected.data(), &sent, 8);
    std::memcpy(expected.data() + 8, &received, 8);
    expected[17] = 0x03;
    EXPECT_EQ(out, expected);

    // Read back into a fresh record of the same person.
    ContactUser* fresh = MakePerson(b.node, 2);
    b.book._LoadContactLocalRuntimeData(fresh);
    EXPECT_EQ(fresh->GetLastSent(), 111);
    EXPECT_EQ(fresh->GetLastReceived(), 222);
    EXPECT_EQ(fresh->GetSocialFlag(), 0x0300);
    Contact::Free(fresh);

    EXPECT_EQ(b.book.GetLastObservatorySent(), 0);
    EXPECT_TRUE(b.book.SetLastObservatorySent(4242));
    EXPECT_EQ(b.book.GetLastObservatorySent(), 4242);
    // The time is kept in memory for the sign-in only: the next one reads the store again.
    int64_t earlier = 77;
    ASSERT_TRUE(
        b.node.GetUserStorage().GetRuntime().Set("last_obs", ext::SliceValue(&earlier, sizeof(earlier))));
    EXPECT_EQ(b.book.GetLastObservatorySent(), 4242);
    ASSERT_TRUE(b.book.Init(false, 0));
    EXPECT_EQ(b.book.GetLastObservatorySent(), 77);
}

TEST(ContactBook, ListsOverEveryFilter)
{
    Book b;
    osn_contact greeted = b.Insert(MakePerson(b.node, 2, 0x0001))->Handle;
    ContactUser* added_person = b.Insert(MakePerson(b.node, 3, 0x0002));
    osn_contact added = added_person->Handle;
    // With view 5 off, this person drops out of the list for view 5 but stays in the one for view
    // 4.
    added_person->SetView(5, false);
    osn_contact comember = b.Insert(MakePerson(b.node, 4, 0x0004))->Handle;
    osn_contact group = b.Insert(MakeGroup(b.node, 30, {1, 2}, 0x0100))->Handle;
    // The relationship 0x0400 keeps this group out of the filtered lists, as 0x0004 does the
    // co-member; only Populate names them.
    osn_contact left = b.Insert(MakeGroup(b.node, 31, {1, 2}, 0x0400))->Handle;
    osn_contact community = b.Insert(MakeCommunity(b.node, 40, false, false))->Handle;
    osn_contact owned_community = b.Insert(MakeCommunity(b.node, 41, true, false))->Handle;
    osn_contact feed = b.Insert(MakeCommunity(b.node, 42, false, true))->Handle;
    osn_contact owned_feed = b.Insert(MakeCommunity(b.node, 43, true, true))->Handle;
    ContactCommunity* system = MakeCommunity(b.node, 44, false, false);
    // Set before insertion, so the record goes in under the system community's own handle instead
    // of a drawn one.
    system->Handle = CONTACT_SYSTEM_COMMUNITY;
    b.Insert(system);
    osn_contact anchor =
        b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, ANCHOR_NEVER_EXPIRES))
            ->Handle;
    osn_contact removed = b.Insert(MakePerson(b.node, 5))->Handle;
    b.book.Remove(removed, VIEW_ALL);

    using H = std::vector<osn_contact>;
    // The partner community, built in, is listed; the system community never is.
    const osn_contact partner = CONTACT_PARTNER_COMMUNITY;
    H all_communities = {community, owned_community, feed, owned_feed, partner};
    // Types 2 to 4 select by kind, 4 taking communities and feeds together; those from 200 up are
    // combined filters, so 204 is 203 with the groups added. Handles 0 and 1 pass the views 64 and
    // -1, which no record has, but not filter 201. Type 5 lists nothing although an anchor and a
    // deletion record are there.
    struct Case
    {
        int view;
        uint8_t type;
        H handles;
    } cases[] = {
        {VIEW_ALL, 200, {0, 1, greeted, added, group, community, owned_community, feed, owned_feed, partner}},
        {VIEW_ALL, 201, {greeted}},
        {VIEW_ALL, 202, {greeted, group}},
        {VIEW_ALL, 203, {0, 1, greeted, added}},
        {VIEW_ALL, 204, {0, 1, greeted, added, group}},
        {VIEW_ALL, 205, {community, owned_community, partner}},
        {VIEW_ALL, 206, {feed, owned_feed}},
        {VIEW_ALL, 207, {owned_feed}},
        {VIEW_ALL, 208, {owned_community}},
        {VIEW_ALL, 209, {owned_community, owned_feed}},
        {VIEW_ALL, 2, {0, 1, greeted, added}},
        {VIEW_ALL, 3, {group}},
        {VIEW_ALL, 4, all_communities},
        {VIEW_ALL, 5, {}},
        {5, 203, {0, 1, greeted}},
        {4, 203, {0, 1, greeted, added}},
        {64, 200, {0, 1}},
        {-1, 204, {0, 1}},
        {-1, 201, {}},
    };
    for(const Case& c : cases)
    {
        // A leftover entry shows that the call replaces the vector's contents instead of
        // appending.
        H out = {99};
        b.book.PopulateContacts(out, c.view, c.type);
        EXPECT_EQ(Sorted(out), Sorted(c.handles)) << c.view << " " << int(c.type);
    }
    H everything;
    // Takes no filter: the co-member, the left group, the system community and the anchor appear
    // too, but not the removed person.
    b.book.Populate(everything);
    EXPECT_EQ(Sorted(everything),
              Sorted({0, 1, greeted, added, comember, group, left, community, owned_community, feed,
                      owned_feed, CONTACT_SYSTEM_COMMUNITY, partner, anchor}));
    // The user who is the system-alert account lists no handle 1.
    b.book.SetSystemAlertAddress(b.node.GetMyAddress());
    b.book.PopulateContacts(everything, VIEW_ALL, 203);
    EXPECT_EQ(Sorted(everything), Sorted({0, greeted, added}));
}

TEST(ContactBook, StateReportText)
{
    // The report prints the time in the local zone, so the zone is fixed to UTC; tzset makes the C
    // library take it up. The setting lasts for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    Book b;
    for(uint8_t user : {2, 3, 4})
        b.Insert(MakePerson(b.node, user));
    b.Insert(MakeGroup(b.node, 30, {1, 2}));
    b.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 1, ANCHOR_NEVER_EXPIRES));
    int64_t last_write = 1766000000123; // 2025/12/17 19:33:20.123 UTC
    ASSERT_TRUE(b.node.GetUserStorage().GetRuntime().Set("last_write_dkvs", ext::SliceValue(&last_write, 8)));
    // Text already in the string must survive, as the report is appended.
    rt::String report("before\n");
    b.book.GetStateReport(report);
    // No community was inserted: the 2 are the built-in ones.
    EXPECT_EQ(
        std::string(report.Begin(), report.GetLength()),
        "before\n*** Local Contacts Points ***\nFriends: 3\nGroups: 1\nCommunities: 2\nPublic Feeds: 0\n"
        "Greeting Anchors: 1\nContact Points: 0\nLast DKVS Wrote: 2025/12/17 19:33:20.123\n");
}

TEST(ContactBook, InitNeedsAnOpenUserStoreAndTermFreesTheRecords)
{
    FakeSocialNode node;
    Contacts book(node);
    // With the store closed Init fails and leaves the book signed out; the same book can sign in
    // once the store is open again.
    node.GetUserStorage().Term();
    EXPECT_FALSE(book.Init(false, 0));
    EXPECT_FALSE(book.IsInitialised());
    ASSERT_TRUE(node.GetUserStorage().Init(rt::String_Ref(node.GetUserStorage().GetUserDirectory())));
    int forced = node.forced_updates;
    ASSERT_TRUE(book.Init(false, 0));
    // Each built-in community listed, then the unchanged book, recompute the contact points.
    EXPECT_EQ(node.forced_updates, forced + 3);
    EXPECT_EQ(book.GetRevision(), 0);
    osn_contact handle = book._InsertContact(MakePerson(node, 2))->Handle;
    book.Term();
    EXPECT_FALSE(book.IsInitialised());
    // After Term a lookup gives null instead of reaching for freed records.
    EXPECT_EQ(book.GetContact(handle), nullptr);
    ASSERT_TRUE(book.Init(true, 0));
    EXPECT_EQ(book.GetRevision(), 1); // a new user's book counts as changed
}
