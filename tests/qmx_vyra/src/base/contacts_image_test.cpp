/*
 * Checks how a contact book is packed into an image, read back, merged and saved. A Device joins a
 * book to a fake node; devices given the same FakePrivateRecords see each other's saved images,
 * while RawContactImage builds images by hand, damaged ones included. Most merge tests insert
 * records with chosen times, merge one image, then compare the answered flags and the records
 * left. Times are offsets from the node's network time, which tests move forward to let things
 * expire. Find does not show deletion records; AtAddress does.
 */
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/base/contact_image_record.h"
#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/contact_image_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace osn;
using vyra_testing::FakePrivateRecords;
using vyra_testing::FakeSocialNode;
using vyra_testing::MakeCommunity;
using vyra_testing::MakeGroup;
using vyra_testing::MakePerson;
using vyra_testing::Noise;
using vyra_testing::RawContactImage;
using vyra_testing::TestUser;

namespace
{
// In milliseconds: 48 * 3600 * 1000.
constexpr int64_t HOURS_48 = 172800000;
// Every device holds these three view records, and most images carry them: they keep an image
// from packing to 64 bytes or less without changing the views.
const std::string VIEWS = Noise(3 * 42);
// The gtest macros bind their arguments by reference, which a packed or bit-field member does not
// allow. Passing the field through here by value gives them a temporary instead.
template <typename T> T V(T value) { return value; }

// The pointer is good only while the string lives and is not changed.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One device of a user: a book over a fake node; devices given the same records share the user's
// replicated store.
struct Device
{
    // The node is declared before the book, which keeps a reference to it, so the book is
    // destroyed first.
    FakeSocialNode node;
    Contacts book{node};

    explicit Device(uint8_t user = 1, std::shared_ptr<FakePrivateRecords> shared = nullptr) : node(user)
    {
        // Views and records must be in place before Init, which already reads and merges the
        // replicated copy.
        node.views = VIEWS;
        if(shared)
            node.records = std::move(shared);
        EXPECT_TRUE(book.Init(false, 0));
    }
    // Ends the book while the node is still alive.
    ~Device() { book.Term(); }

    template <typename R> R* Insert(R* record, int64_t modified)
    {
        // The time is set before the record goes in, so the book sees it with its final date.
        record->SetModified(modified);
        return static_cast<R*>(book._InsertContact(record));
    }
    // Answers the IMAGE_MERGE flags. 0 means that nothing had to change or that the image was
    // ignored.
    uint32_t Merge(const std::string& packed)
    {
        return book._DeserializeAndMerge(Bytes(packed), unsigned(packed.size()));
    }
    std::string Image()
    {
        std::string out;
        EXPECT_TRUE(book._SerializeContactDatabase(out));
        return out;
    }
    // The image without its packing, for tests that read single bytes at fixed places.
    std::string RawImage()
    {
        std::string packed = Image(), raw;
        EXPECT_TRUE(Contacts::DecompressContactsData(Bytes(packed), unsigned(packed.size()), raw));
        return raw;
    }
    const Contact* Find(uint8_t user) const { return book.GetContact(TestUser(user).Address()); }
    const ContactBase* AtHandle(osn_contact handle) const
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByHandle.get(handle);
    }
    // Reads the list's own index, so a deletion record is found here although Find answers null
    // for the same address.
    const Contact* AtAddress(uint8_t user) const
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByAddress.get(TestUser(user).Address());
    }
    int64_t ListModified() const
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->GetModified();
    }
    // Counts the saves in the store, not those of this device: with a shared store, the other
    // device's saves are in the number too.
    size_t Saves()
    {
        std::lock_guard<std::mutex> hold(node.records->lock);
        return node.records->saves.size();
    }
    // Empty when no copy has been written, as the result of the read is ignored.
    std::string LocalCopy()
    {
        std::string copy;
        (void)node.GetUserStorage().GetRuntime().Get("last_contacts", copy);
        return copy;
    }
    int64_t Now() const { return node.GetNetworkTime(); }
};

RawContactImage::Common Common(uint8_t user, int64_t modified, const std::string& display = {})
{
    RawContactImage::Common common;
    common.address = TestUser(user).Address();
    common.modified = modified;
    // Added lies 5 before the last change: a record modified at t - 10 was added at t - 15.
    common.added = modified - 5;
    common.display = display;
    return common;
}

std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

// Puts the value together low byte first: the bytes 0B 0A read as 0x0A0B. The cast to uint8_t
// keeps bytes from 0x80 up from being sign-extended.
uint64_t ReadLE(const std::string& bytes, size_t at, int size)
{
    uint64_t value = 0;
    for(int i = 0; i < size; i++)
        value |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

jxq::MrcRootSecretSeed Seed(uint8_t byte)
{
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, byte, sizeof(seed.Bytes));
    return seed;
}

// A record without a seed gives "none", whose 4 characters can never equal the 28 bytes of a real
// seed.
std::string SeedOf(const uint8_t* keys)
{
    jxq::MrcRootSecretSeed seed;
    if(!ContactKeys::RevealSeed(keys, seed))
        return "none";
    return std::string(reinterpret_cast<const char*>(seed.Bytes), sizeof(seed.Bytes));
}
} // namespace

TEST(ContactImage, SecondDeviceReproducesRecordsHandlesAndKeys)
{
    auto store = std::make_shared<FakePrivateRecords>();
    Device a(1, store);
    const int64_t t = a.Now();
    ContactUser* alice = a.Insert(MakePerson(a.node, 2, 0x0002, "Alice"), t - 100);
    // Fields that differ from their usual contents are set on purpose, so that a field left out of
    // the image shows up as a difference on the second device.
    std::memset(alice->GreetingSecret, 0x47, sizeof(alice->GreetingSecret));
    alice->SetView(3, false);
    ContactGroup* keyed = ContactGroup::AllocateTinyGroup("team", 3, true, "The Team", t - 80);
    std::memcpy(keyed->Address, TestUser(21).Address().Bytes, 32);
    // The secret comes from the node for that address, the same way the second device has to
    // arrive at it.
    ASSERT_TRUE(a.node.SetupPeerMutual(TestUser(21).Address(), keyed->Secret));
    std::memset(keyed->GroupId, 0x21, GROUP_ID_SIZE);
    for(int i = 0; i < 3; i++)
        std::memcpy(keyed->GetMembers()[i].Address, TestUser(uint8_t(1 + i)).Address().Bytes, 32);
    // Position 0 is user 1, the user of both devices, who thus owns the group and may hold its
    // seed.
    keyed->OwnerIndex = 0;
    keyed->InfoWord = 0x1234;
    ASSERT_TRUE(ContactKeys::HideSeed(ContactKeys::Place(*keyed), Seed(0x21)));
    a.Insert(keyed, t - 80);
    ContactCommunity* owned = a.Insert(MakeCommunity(a.node, 30, true, false), t - 70);
    ASSERT_TRUE(ContactKeys::HideSeed(ContactKeys::Place(*owned), Seed(0x30)));
    a.Insert(MakeCommunity(a.node, 31, false, true), t - 60);
    uint8_t anchor_secret[32];
    std::memset(anchor_secret, 0xA1, sizeof(anchor_secret));
    auto* anchor = a.Insert(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, t - 50, t + 1000, anchor_secret),
        t - 50);
    // With both arguments false the image goes to the shared store at once. It has to be there
    // before b is made, since b reads it while signing in.
    a.book._ContactDatabaseModified(false, false);

    Device b(1, store); // signs in and merges the replicated copy
    for(uint8_t user : {2, 21, 30, 31})
    {
        SCOPED_TRACE(int(user));
        const Contact* mine = a.Find(user);
        const Contact* theirs = b.Find(user);
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(theirs, nullptr);
        // The books of both devices must come to the same handle for the same identity, or a
        // handle kept on one would name someone else on the other.
        EXPECT_EQ(V(theirs->Handle), V(mine->Handle));
        EXPECT_EQ(theirs->GetKind(), mine->GetKind());
        EXPECT_EQ(0, std::memcmp(theirs->Secret, mine->Secret, 32));
        // Runs on past the 32 address bytes, so it also covers the key fields that follow them in
        // the record.
        EXPECT_EQ(0, std::memcmp(theirs->Address, mine->Address, 128));
        EXPECT_EQ(Text(theirs->GetName()), Text(mine->GetName()));
        EXPECT_EQ(Text(theirs->GetDisplayName()), Text(mine->GetDisplayName()));
        EXPECT_EQ(V(theirs->Info.gender), V(mine->Info.gender));
        EXPECT_EQ(theirs->GetRelationship(), mine->GetRelationship());
        EXPECT_EQ(V(theirs->Added), V(mine->Added));
        EXPECT_EQ(theirs->GetModified(), mine->GetModified());
        EXPECT_EQ(theirs->HasView(3), mine->HasView(3));
    }
    const auto* b_alice = static_cast<const ContactUser*>(b.Find(2));
    EXPECT_EQ(b_alice->GreetingSecret[0], 0x47);
    EXPECT_EQ(0, std::memcmp(b_alice->BoxKey, alice->BoxKey, 32));
    EXPECT_FALSE(b_alice->HasView(3));

    const auto* b_group = static_cast<const ContactGroup*>(b.Find(21));
    EXPECT_EQ(V(b_group->GroupFlags), GROUP_FLAG_TINY | GROUP_FLAG_KEYS);
    EXPECT_EQ(0, std::memcmp(b_group->GetMembers(), keyed->GetMembers(), 3 * sizeof(ContactGroupMember)));
    EXPECT_EQ(V(b_group->InfoWord), 0x1234);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*b_group)), std::string(28, char(0x21)));
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        GroupId id;
        std::memset(id.Bytes, 0x21, GROUP_ID_SIZE);
        // The group must also be reachable by its id, and through the very record the address
        // leads to.
        EXPECT_EQ(snapshot->ByGroupId.get(id), b_group);
    }
    const auto* b_owned = static_cast<const ContactCommunity*>(b.Find(30));
    EXPECT_EQ(V(b_owned->Owned), 1);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*b_owned)), std::string(28, char(0x30)));
    EXPECT_EQ(0, std::memcmp(b_owned->CommunitySecret, owned->CommunitySecret, 32));
    EXPECT_EQ(b_owned->GetSwarmAddress(), owned->GetSwarmAddress());
    EXPECT_EQ(V(static_cast<const ContactCommunity*>(b.Find(31))->Info.gender), FEED_COMMUNITY_GENDER);

    // An anchor is known by its secret and not by a person's address, so it is looked up by
    // handle.
    const auto* b_anchor = static_cast<const ContactSpecialPurpose*>(b.AtHandle(anchor->Handle));
    ASSERT_NE(b_anchor, nullptr);
    EXPECT_EQ(0, std::memcmp(b_anchor->Secret, anchor_secret, 32));
    EXPECT_EQ(V(b_anchor->Expiry), t + 1000);
    EXPECT_EQ(b_anchor->GetModified(), t - 50);
}

TEST(ContactImage, WrittenBytesFollowTheLayout)
{
    Device a;
    a.node.device_model = 9;
    a.node.location = 0x0A0B;
    // One view of 42 bytes, which keeps the offsets below short.
    a.node.views = std::string(42, 'v');
    const int64_t t = a.Now();
    ContactUser* person = a.Insert(MakePerson(a.node, 2, 0x0102, "Display"), t - 7);
    // A negative value shows that this byte is read back signed.
    person->Info.gender = -2;
    person->Info.location = 0x0C0D;
    person->SetSocialFlag(0x0E0F);
    person->Added = t - 9;
    person->SetAllViews(0x11223344, 0x55667788);
    std::memset(person->GreetingSecret, 0x99, 32);
    // Marks the book as changed without sending a copy to the replicated store; the image below
    // must carry that change time.
    a.book._ContactDatabaseModified(true, true);

    std::string packed = a.Image();
    std::string raw;
    ASSERT_TRUE(Contacts::DecompressContactsData(Bytes(packed), unsigned(packed.size()), raw));
    // The packed image starts with nine bytes: the unpacked size in four, then five LZMA property
    // bytes.
    EXPECT_EQ(ReadLE(packed, 0, 4), raw.size());
    // LZMA packs the three settings as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93,
    // which is 0x5D.
    EXPECT_EQ(uint8_t(packed[4]), 0x5D);       // lc 3, lp 0, pb 2
    EXPECT_EQ(ReadLE(packed, 5, 4), 0x80000u); // the dictionary
    // A header of 22 bytes, one view of 42 and one person of 514: 578 in all.
    ASSERT_EQ(raw.size(), 22u + 42 + 514);
    // The layout version. Images with 3, 15 or 17 here are refused as damaged in the tests below.
    EXPECT_EQ(uint8_t(raw[0]), 16);
    EXPECT_EQ(uint8_t(raw[1]), 9);
    EXPECT_EQ(ReadLE(raw, 2, 2), 0x0A0Bu);
    EXPECT_EQ(int64_t(ReadLE(raw, 8, 8)), a.ListModified());
    // At 16 stands the number of records in four bytes, at 20 the number of views in two; the
    // views follow the header directly.
    EXPECT_EQ(ReadLE(raw, 16, 4), 1u);
    EXPECT_EQ(ReadLE(raw, 20, 2), 1u);
    EXPECT_EQ(raw.substr(22, 42), std::string(42, 'v'));
    const size_t p = 22 + 42;
    // The first byte tells what kind of record follows: 2 for a person here, 0 for an anchor and 1
    // for a deletion in the test of what travels.
    EXPECT_EQ(raw[p], 2);
    EXPECT_EQ(raw.substr(p + 1, 32), std::string(reinterpret_cast<const char*>(person->Address), 32));
    EXPECT_EQ(raw.substr(p + 33, 32), std::string(reinterpret_cast<const char*>(person->DataKey), 32));
    EXPECT_EQ(int8_t(raw[p + 129]), -2);
    EXPECT_EQ(ReadLE(raw, p + 130, 2), 0x0C0Du);
    EXPECT_EQ(ReadLE(raw, p + 132, 2), 0x0102u);
    EXPECT_EQ(ReadLE(raw, p + 134, 2), 0x0E0Fu);
    EXPECT_EQ(int64_t(ReadLE(raw, p + 136, 8)), t - 9);
    EXPECT_EQ(int64_t(ReadLE(raw, p + 144, 8)), t - 7);
    EXPECT_EQ(ReadLE(raw, p + 152, 4), 0x11223344u);
    EXPECT_EQ(ReadLE(raw, p + 156, 4), 0x55667788u);
    // Names take a fixed width whatever their length: one length byte at 160 and 64 bytes of text
    // up to 224, the rest zero.
    EXPECT_EQ(raw[p + 160], 6);
    EXPECT_EQ(raw.substr(p + 161, 6), "person");
    EXPECT_EQ(raw[p + 167], 0);
    // The display name works the same way: its length at 225, then 256 bytes of text. So the
    // greeting secret always starts at 482 and the record ends at 482 + 32 = 514.
    EXPECT_EQ(raw[p + 225], 7);
    EXPECT_EQ(raw.substr(p + 226, 7), "Display");
    EXPECT_EQ(raw.substr(p + 482, 32), std::string(32, char(0x99)));
}

TEST(ContactImage, IncompressibleImagesStillPack)
{
    // LZMA grows data it cannot compress by more than a few hundred bytes.
    auto store = std::make_shared<FakePrivateRecords>();
    Device a(1, store);
    // 1500 views of noise make 63000 bytes that LZMA cannot shrink.
    a.node.views = Noise(42 * 1500, 5);
    a.book._ContactDatabaseModified(false, false);
    const std::string packed = a.Image();
    // The bound is 9 + 63000 + 22 + 251 = 63282. The packed image is larger than what went in, so
    // the room for the output must allow for growth.
    EXPECT_GT(packed.size(), 9 + a.node.views.size() + 22 + 251);
    Device b(1, store);
    EXPECT_EQ(b.node.views, a.node.views);
}

TEST(ContactImage, OnlyRecordsOfDrawnHandlesTravelAndOnlyLiveAnchorsAndFreshDeletions)
{
    Device a;
    const int64_t t = a.Now();
    ContactCommunity* system = MakeCommunity(a.node, 40, false, false);
    // The handle is set before the insert, so the book keeps the built-in one and the community
    // stays out of the image.
    system->Handle = CONTACT_SYSTEM_COMMUNITY;
    a.Insert(system, t);
    a.Insert(MakePerson(a.node, 1), t); // the user's own address
    uint8_t secret[32];
    std::memset(secret, 1, 32);
    // An expiry equal to the present time already counts as expired, so this anchor is left out.
    a.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, t, t, secret), t); // expired
    std::memset(secret, 2, 32);
    // Lives for six days, long enough to outlast the 48-hour step at the end of the test.
    a.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, t, t + 3 * HOURS_48, secret), t);
    ContactGroup* loose = MakeGroup(a.node, 22, {1, 2});
    loose->GroupFlags = 0; // not a tiny group
    a.Insert(loose, t);
    ContactUser* gone = a.Insert(MakePerson(a.node, 3), t);
    // Removing the person from all views leaves a deletion record dated t, which is what travels.
    a.book.Remove(gone->Handle, VIEW_ALL);

    std::string raw = a.RawImage();
    EXPECT_EQ(ReadLE(raw, 16, 4), 2u); // the live anchor and the deletion
    // An anchor takes 53 bytes. A deletion takes 42: one for the kind, eight for its time, one for
    // the kind the record had before and 32 for the address.
    EXPECT_EQ(raw.size(), 22u + VIEWS.size() + 53 + 42);
    size_t at = 22 + VIEWS.size();
    // The order of the two records is not fixed: if the anchor comes first, its 53 bytes are
    // skipped to reach the deletion.
    if(raw[at] == 0)
        at += 53;
    EXPECT_EQ(raw[at], 1);
    EXPECT_EQ(int64_t(ReadLE(raw, at + 1, 8)), t);
    EXPECT_EQ(raw[at + 9], 2);
    EXPECT_EQ(raw.substr(at + 10, 32),
              std::string(reinterpret_cast<const char*>(TestUser(3).Address().Bytes), 32));

    a.node.network_time += HOURS_48; // the deletion is as old as its 48 hours: no longer told
    EXPECT_EQ(ReadLE(a.RawImage(), 16, 4), 1u);
}

TEST(ContactImage, HandWrittenRecordsAreRead)
{
    Device b;
    const int64_t t = b.Now();
    RawContactImage image(t, 16, VIEWS);
    // The second argument fills the greeting secret. Every field below has its own recognisable
    // bytes, so two fields read from each other's place would be noticed.
    image.Person(Common(2, t - 10, "Alice"), 0x42);
    image.Group(Common(20, t - 9, "Group"), GROUP_FLAG_TINY | GROUP_FLAG_KEYS, {1, 2, 3}, 0, 0x20);
    image.Community(Common(30, t - 8), 1, 0x33, 0x30);
    image.Anchor(0xAA, t + 100, t + 1); // created after the book's last change
    // The last argument is the kind the record had before it was deleted, 3 for a group.
    image.Deletion(TestUser(4).Address(), t - 1, 3);
    EXPECT_EQ(b.Merge(image.Packed()), IMAGE_MERGE_CHANGED);

    const auto* person = static_cast<const ContactUser*>(b.Find(2));
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(Text(person->GetName()), "name");
    EXPECT_EQ(Text(person->GetDisplayName()), "Alice");
    EXPECT_EQ(person->DataKey[0], 0xDA);
    EXPECT_EQ(person->LegacyPublicSecret[31], 0x1E);
    EXPECT_EQ(person->Reserved[0], 0x5E);
    EXPECT_EQ(V(person->Info.gender), 1);
    EXPECT_EQ(V(person->Info.location), 0x0304);
    EXPECT_EQ(person->GetSocialFlag(), 0x0005);
    // t - 10 for the change and 5 less for the adding, as Common sets them.
    EXPECT_EQ(V(person->Added), t - 15);
    EXPECT_EQ(person->GetModified(), t - 10);
    EXPECT_EQ(person->GreetingSecret[31], 0x42);
    uint8_t secret[32];
    jxq::EC_Cryptography box;
    // The secret shared with a person must be the one the node derives from the address, so the
    // reader has to work it out while building the record.
    ASSERT_TRUE(b.node.SetupPeerCryptography(TestUser(2).Address(), secret, box));
    EXPECT_EQ(0, std::memcmp(person->Secret, secret, 32));

    const auto* group = static_cast<const ContactGroup*>(b.Find(20));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(V(group->MemberCount), 3);
    EXPECT_EQ(V(group->InfoWord), 0x0BAD);
    EXPECT_EQ(group->GroupId[15], 0x6A);
    // Every member keeps its own join time; the third is written as four bytes of 03.
    EXPECT_EQ(V(group->GetMembers()[2].JoinTimeLow), 0x03030303u);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*group)), std::string(28, char(0x20)));

    const auto* community = static_cast<const ContactCommunity*>(b.Find(30));
    ASSERT_NE(community, nullptr);
    EXPECT_EQ(V(community->Owned), 1);
    EXPECT_EQ(community->CommunitySecret[0], 0x33);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*community)), std::string(28, char(0x30)));
    // A community's secret comes from SetupCommunityMutual, not from the call used for persons.
    ASSERT_TRUE(b.node.SetupCommunityMutual(TestUser(30).Address(), secret));
    EXPECT_EQ(0, std::memcmp(community->Secret, secret, 32));

    const Contact* deleted = b.AtAddress(4);
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->GetKind(), CONTACT_DELETED);
    // The cast goes through ContactBase because a deletion record is not derived from Contact, and
    // a direct cast would not compile.
    EXPECT_EQ(static_cast<const ContactDeleted*>(static_cast<const ContactBase*>(deleted))->GetPreviousKind(),
              CONTACT_GROUP);
    EXPECT_EQ(b.Find(4), nullptr);
}

// Each case is built so that its flags and no others come up. When a new rule sets a flag in
// another case, the comparison of the whole value fails.
TEST(ContactImageMerge, EachFlagFromItsOwnFixture)
{
    struct Case
    {
        const char* name;
        // Runs before the merge and may also put records into the device, not just build the
        // image.
        std::function<std::string(Device&)> setup; // answers the packed image
        uint32_t flags;
    };
    const Case cases[] = {
        {"a record the book lacks",
         [](Device& d)
         {
             // Carries the same VIEWS the device holds, so that the views flag stays out of the
             // result.
             RawContactImage image(d.Now(), 16, VIEWS);
             image.Person(Common(2, d.Now()));
             return image.Packed();
         },
         IMAGE_MERGE_CHANGED},
        {"other views",
         [](Device& d)
         {
             RawContactImage image(d.Now(), 16, Noise(84, 3));
             return image.Packed();
         },
         IMAGE_MERGE_VIEWS_CHANGED},
        {"a local change after the image",
         [](Device& d)
         {
             // The book's record is one millisecond newer than the image's, which is enough: the
             // book keeps its own and answers LOCAL_NEWER.
             d.Insert(MakePerson(d.node, 2), d.Now());
             RawContactImage image(d.Now(), 16, VIEWS);
             image.Person(Common(2, d.Now() - 1));
             return image.Packed();
         },
         IMAGE_MERGE_LOCAL_NEWER},
        {"a local record the image lacks",
         [](Device& d)
         {
             d.Insert(MakePerson(d.node, 2), d.Now());
             // Dates the book's last change to now. The image is then no 48 hours later, so the
             // person it lacks is kept as extra and not taken out.
             d.book._ContactDatabaseModified(true, true);
             RawContactImage image(d.Now(), 16, VIEWS);
             image.Person(Common(3, d.Now() - 1));
             return image.Packed();
         },
         IMAGE_MERGE_CHANGED | IMAGE_MERGE_LOCAL_EXTRA},
        {"a damaged image",
         [](Device& d)
         {
             // Version 15 instead of 16; the person in it is never looked at.
             RawContactImage image(d.Now(), 15, VIEWS);
             image.Person(Common(2, d.Now()));
             return image.Packed();
         },
         IMAGE_MERGE_DAMAGED},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh device for each case, so that no record or view of an earlier one can set a
        // flag.
        Device d;
        std::string packed = c.setup(d);
        EXPECT_EQ(d.Merge(packed), c.flags);
    }
}

TEST(ContactImageMerge, FortyEightHoursDecideOverRecordsTheImageLacks)
{
    // The exact limit and one millisecond more: at 172800000 the records stay, at 172800001 they
    // go.
    for(int64_t past : {HOURS_48, HOURS_48 + 1})
    {
        SCOPED_TRACE(past);
        Device d;
        const int64_t t = d.Now();
        for(osn_contact built_in : {CONTACT_SYSTEM_COMMUNITY, CONTACT_PARTNER_COMMUNITY})
        {
            ContactCommunity* community = MakeCommunity(d.node, uint8_t(40 + built_in), false, false);
            // Set before the insert, so that these two count as built in and not as communities
            // the user joined.
            community->Handle = built_in;
            d.Insert(community, t);
        }
        d.Insert(MakePerson(d.node, 2), t);
        d.Insert(MakeGroup(d.node, 20, {1, 2}), t);
        d.Insert(MakeCommunity(d.node, 30, false, false), t);
        d.book._ContactDatabaseModified(true, true);
        // The age is measured from the book's last change to the image's time, not from the dates
        // of the single records.
        const int64_t book_time = d.ListModified();
        // The clock is moved past the image's time, so that the image does not come from the
        // future.
        d.node.network_time += past + 10;
        // One view and no records: every person, group and community here is something the image
        // lacks. The view differs from VIEWS, hence the views flag in both rounds.
        RawContactImage image(book_time + past, 16, Noise(42, 2)); // views only
        const bool goes = past > HOURS_48;
        EXPECT_EQ(d.Merge(image.Packed()),
                  IMAGE_MERGE_VIEWS_CHANGED | (goes ? IMAGE_MERGE_CHANGED : IMAGE_MERGE_LOCAL_EXTRA));
        for(uint8_t user : {2, 20, 30})
        {
            EXPECT_EQ(d.Find(user) == nullptr, goes) << int(user);
            if(goes)
            { // dated so that the next clean-up takes it
                // With past at 48 hours and 1 ms, this comes to book_time itself. Measured at the
                // image's time the deletion is already just over the limit, so it is not passed on
                // for another two days.
                EXPECT_EQ(d.AtAddress(user)->GetModified(), book_time + past - HOURS_48 - 1);
            }
        }
        // The built-in communities are in no image: they stay.
        EXPECT_NE(d.book.GetContact(CONTACT_SYSTEM_COMMUNITY), nullptr);
        EXPECT_NE(d.book.GetContact(CONTACT_PARTNER_COMMUNITY), nullptr);
    }
}

TEST(ContactImageMerge, ADeletionHeldOnBothSidesOwesNoSave)
{
    // Two devices that both hold a deletion would otherwise answer each other's images at once,
    // back and forth, until the deletion expires.
    Device d;
    const int64_t t = d.Now();
    ContactUser* person = d.Insert(MakePerson(d.node, 2), t - 100);
    // The book now holds its own deletion of user 2, dated t.
    d.book.Remove(person->Handle, VIEW_ALL);
    // Once with the same date as the book's deletion and once 10 ms older. Neither gives the book
    // anything new, so no flag may be set.
    for(int64_t image_time : {t, t - 10})
    {
        RawContactImage image(t, 16, VIEWS);
        image.Deletion(TestUser(2).Address(), image_time);
        EXPECT_EQ(d.Merge(image.Packed()), 0u) << image_time;
    }
    // The older date from the second image must not have replaced the book's.
    EXPECT_EQ(d.AtAddress(2)->GetModified(), t);
}

TEST(ContactImageMerge, DeletionsOfTheImageAndTheirAge)
{
    Device d;
    const int64_t t = d.Now();
    d.Insert(MakePerson(d.node, 2), t - 100); // added before the deletion
    d.Insert(MakePerson(d.node, 3), t - 100); // re-added after it
    // Added is moved past the deletion at t - 50. This is what tells a person added again from one
    // the deletion still applies to.
    static_cast<Contact*>(const_cast<Contact*>(d.Find(3)))->Added = t - 10;
    static_cast<Contact*>(const_cast<Contact*>(d.Find(3)))->SetModified(t - 10);
    d.Insert(MakePerson(d.node, 5), t - 100); // changed after a deletion the image still lists
    static_cast<Contact*>(const_cast<Contact*>(d.Find(5)))->SetModified(t);
    RawContactImage image(t, 16, VIEWS);
    image.Deletion(TestUser(2).Address(), t - 50);
    image.Deletion(TestUser(3).Address(), t - 50);
    image.Deletion(TestUser(4).Address(), t - HOURS_48); // as old as 48 hours: no effect
    image.Person(Common(5, t - 200));
    image.Deletion(TestUser(6).Address(), t - 20, 4); // unknown here: listed as deleted
    // Users 2 and 6 change the book, user 5 is newer here than in the image, and user 3 is here
    // but is no live record in the image.
    EXPECT_EQ(d.Merge(image.Packed()),
              IMAGE_MERGE_CHANGED | IMAGE_MERGE_LOCAL_NEWER | IMAGE_MERGE_LOCAL_EXTRA);
    EXPECT_EQ(d.Find(2), nullptr);
    // The deletion keeps the image's date and not the time of the merge, so that it expires at the
    // same moment on all devices.
    EXPECT_EQ(d.AtAddress(2)->GetModified(), t - 50);
    EXPECT_NE(d.Find(3), nullptr);
    // A deletion that has reached 48 hours is not even listed for an address the book does not
    // know.
    EXPECT_EQ(d.AtAddress(4), nullptr);
    EXPECT_NE(d.Find(5), nullptr);
    ASSERT_NE(d.AtAddress(6), nullptr);
    EXPECT_EQ(d.AtAddress(6)->GetKind(), CONTACT_DELETED);
    // Seen as a Contact, a deletion record keeps its former kind in the first byte of the data
    // key; 4 is a community.
    EXPECT_EQ(d.AtAddress(6)->DataKey[0], CONTACT_COMMUNITY);
}

// A person the image deletes becomes a deletion record in place; it still leaves the book 48 hours
// later, though the book had already worked out that nothing it listed would expire.
TEST(ContactImageMerge, ADeletionMergedInPlaceExpiresOnTime)
{
    Device d;
    const int64_t t = d.Now();
    d.Insert(MakePerson(d.node, 2), t - 100);
    d.Insert(MakePerson(d.node, 3), t - 100); // the book now knows of no expiry
    RawContactImage image(t, 16, VIEWS);
    // User 3 is listed with the date the book has, so nothing about that record changes and the
    // deletion of user 2 is the one change.
    image.Person(Common(3, t - 100));
    image.Deletion(TestUser(2).Address(), t - 50);
    // Only this flag matters here, so the others are masked out.
    ASSERT_TRUE(d.Merge(image.Packed()) & IMAGE_MERGE_CHANGED);
    ASSERT_NE(d.AtAddress(2), nullptr);

    // The deletion is dated t - 50; this puts the clock one millisecond past its 48 hours.
    d.node.network_time = t - 50 + HOURS_48 + 1;
    // The insert is what gives the book the occasion to clear out expired records. A merge that
    // left the known next expiry as it was would keep the deletion here.
    d.Insert(MakePerson(d.node, 4), d.Now());
    EXPECT_EQ(d.AtAddress(2), nullptr);
    os::DelayedGarbageCollection::Flush();
}

// The display name is stored inside the record, in room made for its length when the record was
// allocated. A longer name therefore needs a new record, while a shorter one fits in the old.
TEST(ContactImageMerge, DisplayNameGrowthReplacesTheRecordAndShrinkingUpdatesIt)
{
    Device d;
    const int64_t t = d.Now();
    ContactUser* bob = d.Insert(MakePerson(d.node, 2, 0x0002, "Bobby"), t - 100);
    // Kept apart from bob, because that record is replaced by the first merge.
    const osn_contact handle = bob->Handle;

    RawContactImage grown(t, 16, VIEWS);
    grown.Person(Common(2, t - 50, "Roberto"));
    EXPECT_EQ(d.Merge(grown.Packed()), IMAGE_MERGE_CHANGED);
    const Contact* roberto = d.Find(2);
    // "Bobby" has 5 bytes and "Roberto" 7, so the record moves. The handle must stay the same and
    // lead to the new record.
    EXPECT_NE(roberto, bob);
    EXPECT_EQ(V(roberto->Handle), handle);
    EXPECT_EQ(d.book.GetContact(handle), roberto);
    EXPECT_EQ(Text(roberto->GetDisplayName()), "Roberto");

    RawContactImage shrunk(t, 16, VIEWS);
    shrunk.Person(Common(2, t - 40, "Rob"));
    EXPECT_EQ(d.Merge(shrunk.Packed()), IMAGE_MERGE_CHANGED);
    EXPECT_EQ(d.Find(2), roberto);
    EXPECT_EQ(Text(roberto->GetDisplayName()), "Rob");
    // "Rob" leaves 7 - 3 = 4 bytes of "Roberto" behind it, and they must be cleared, not just
    // hidden by the new length.
    EXPECT_EQ(std::string(roberto->Info.display_name.text + 3, 4), std::string(4, '\0'));
    EXPECT_EQ(roberto->GetModified(), t - 40);

    RawContactImage older(t, 16, VIEWS);
    // Equal dates count as not newer: the book keeps its record and reports it as the newer one.
    older.Person(Common(2, t - 40, "R")); // not newer: the book keeps its record
    EXPECT_EQ(d.Merge(older.Packed()), IMAGE_MERGE_LOCAL_NEWER);
    EXPECT_EQ(Text(roberto->GetDisplayName()), "Rob");
}

// For a community the user owns, the local keys and standing win over an image that says nothing
// of them. For one the user merely joined, the image's word on the relationship is taken even when
// it is older.
TEST(ContactImageMerge, GroupsAndCommunitiesFollowTheirOwnership)
{
    Device d;
    const int64_t t = d.Now();
    ContactCommunity* owned = d.Insert(MakeCommunity(d.node, 30, true, false), t);
    ASSERT_TRUE(ContactKeys::HideSeed(ContactKeys::Place(*owned), Seed(0x30)));
    ContactCommunity* joined = d.Insert(MakeCommunity(d.node, 31, false, false), t);
    ContactGroup* group = d.Insert(MakeGroup(d.node, 20, {1, 2}), t);
    ContactCommunity* keyed = d.Insert(MakeCommunity(d.node, 32, true, false), t);
    ASSERT_TRUE(ContactKeys::HideSeed(ContactKeys::Place(*keyed), Seed(0x32)));

    RawContactImage image(t, 16, VIEWS);
    auto seedless = Common(32, t + 10);
    seedless.relationship = 0x0280;
    // The second argument 0 leaves the keys out, while 0x79 fills the community secret. The secret
    // is taken over and the seed is not touched.
    image.Community(seedless, 0, 0x79); // newer, but written without the keys: the seed stays
    auto silent = Common(30, t + 10);
    silent.relationship = 0; // says nothing of the owner's standing
    image.Community(silent, 0, 0x77);
    auto left = Common(31, t - 10);
    // t - 10 is older than the book's record at t, so an ordinary date comparison would drop this
    // change.
    left.relationship = 0x0400; // older, but the word of a community the user does not own
    image.Community(left, 0, 0x78);
    auto regrown = Common(20, t + 10);
    // The members are stored in the record itself, so a group growing from two to three cannot be
    // updated in place.
    image.Group(regrown, GROUP_FLAG_TINY, {1, 2, 3}); // a third member: a new record
    EXPECT_EQ(d.Merge(image.Packed()), IMAGE_MERGE_CHANGED);

    // The same pointer as before: communities are updated in place, and so is the one whose
    // relationship changed below.
    EXPECT_EQ(d.Find(30), owned);
    EXPECT_EQ(owned->GetRelationship(), 0x0280);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*owned)), std::string(28, char(0x30)));
    EXPECT_EQ(d.Find(32), keyed);
    EXPECT_EQ(keyed->CommunitySecret[0], 0x79);
    EXPECT_EQ(SeedOf(ContactKeys::Place(*keyed)), std::string(28, char(0x32)));
    EXPECT_EQ(d.Find(31), joined);
    EXPECT_EQ(joined->GetRelationship(), 0x0400);
    const auto* regrouped = static_cast<const ContactGroup*>(d.Find(20));
    EXPECT_NE(regrouped, group);
    EXPECT_EQ(V(regrouped->MemberCount), 3);
    Contacts::Snapshot snapshot(d.book.GetList());
    GroupId id;
    std::memset(id.Bytes, 0x6A, GROUP_ID_SIZE);
    // The id index must lead to the new record; an entry left on the old one would outlive it.
    EXPECT_EQ(snapshot->ByGroupId.get(id), regrouped);
}

// Anchors are matched by secret. When only one side has an anchor, its creation time decides: made
// after the other side's last change it is new, made before it was already given up there.
TEST(ContactImageMerge, GreetingAnchorsBySecretAndCreationTime)
{
    Device d;
    const int64_t t = d.Now();
    // The vector is a temporary that lives to the end of the whole statement, long enough for
    // Allocate to read the secret from it.
    auto* anonymous =
        d.Insert(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, t - 10, ANCHOR_NEVER_EXPIRES,
                                                 std::vector<uint8_t>(32).data()),
                 t - 10);
    ASSERT_EQ(V(anonymous->Handle), CONTACT_ANONYMOUS_ANCHOR);
    uint8_t later_secret[32];
    std::memset(later_secret, 0x0B, 32);
    // Created at t + 10, after the image was written at t, so the image cannot have known it. It
    // stays and counts as extra, whereas the anchor of t - 10 goes.
    auto* later = d.Insert(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, t + 10, t + 100, later_secret), t + 10);
    RawContactImage image(t, 16, VIEWS);
    // The arguments are the byte that fills the secret, the expiry and the creation time.
    image.Anchor(0xCC, t + 100, t + 5);
    image.Anchor(0xCC, t + 100, t + 5); // the same secret: one anchor
    image.Anchor(0xDD, t + 100, -1);    // created before the book's last change
    EXPECT_EQ(d.Merge(image.Packed()), IMAGE_MERGE_CHANGED | IMAGE_MERGE_LOCAL_EXTRA);
    EXPECT_EQ(d.AtHandle(CONTACT_ANONYMOUS_ANCHOR), nullptr);
    EXPECT_EQ(d.AtHandle(later->Handle), later);
    int cc = 0, dd = 0;
    Contacts::Snapshot snapshot(d.book.GetList());
    for(const auto& [handle, record] : snapshot->ByHandle)
        if(record && record->GetKind() == CONTACT_GREETING_ANCHOR)
        {
            cc += record->Secret[0] == 0xCC;
            dd += record->Secret[0] == 0xDD;
        }
    EXPECT_EQ(cc, 1);
    EXPECT_EQ(dd, 0);
}

TEST(ContactImageMerge, DamagedImagesHaltTheCoreAndChangeNothing)
{
    fabric::Fabric net{1};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    fabric::EventRecorder events;
    // Declared after the network, so the device is destroyed first and its node never points to a
    // core that is gone.
    Device d;
    // A damaged image halts the core of the node that reads it, and the recorder counts those
    // halts.
    d.node.core = &core;
    const int64_t t = d.Now();
    ContactUser* local = d.Insert(MakePerson(d.node, 2, 0x0002, "Keep"), t - 100);

    // Four of the five images carry a good, newer version of user 2 ahead of the fault or next to
    // it. A merge that applied records while still reading would leave "Changed" in the book.
    std::string past_end, unknown_kind, loose_group, short_views;
    {
        RawContactImage image(t, 16, VIEWS);
        image.Person(Common(2, t, "Changed"));
        image.Person(Common(3, t));
        // One byte less, so the last person no longer has its full 514 bytes.
        image.Raw().resize(image.Raw().size() - 1); // the last record ends beyond the image
        past_end = image.Packed();
    }
    {
        RawContactImage image(t, 16, VIEWS);
        image.Person(Common(2, t, "Changed"));
        // Kind 5 does not exist. The 600 zeros make the record longer than a person's 514 bytes,
        // so it is the kind that fails and not the length.
        image.Record(std::string(1, char(5)) + std::string(600, '\0'));
        unknown_kind = image.Packed();
    }
    {
        RawContactImage image(t, 16, VIEWS);
        image.Person(Common(2, t, "Changed"));
        // GROUP_FLAG_KEYS without GROUP_FLAG_TINY: a group that is not tiny has no place in an
        // image.
        image.Group(Common(20, t), GROUP_FLAG_KEYS, {1, 2});
        loose_group = image.Packed();
    }
    {
        RawContactImage image(t, 16, VIEWS);
        // Byte 20 is the low byte of the view count. Nine views would need 378 bytes where 126 are
        // present.
        image.Raw()[20] = 9; // nine views of which three are there
        short_views = image.Packed();
    }
    RawContactImage old_version(t, 17, VIEWS);
    old_version.Person(Common(2, t, "Changed"));
    const std::string cases[] = {old_version.Packed(), past_end, unknown_kind, loose_group, short_views};
    uint32_t halts = 0;
    for(const std::string& packed : cases)
    {
        SCOPED_TRACE(halts);
        const int64_t revision = d.book.GetRevision();
        EXPECT_EQ(d.Merge(packed), IMAGE_MERGE_DAMAGED);
        // One more halt per image, neither none nor two.
        EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT), ++halts);
        EXPECT_EQ(d.Find(2), local);
        EXPECT_EQ(Text(local->GetDisplayName()), "Keep");
        EXPECT_EQ(d.Find(3), nullptr);
        // The revision shows that no new list was published either, not even one with the same
        // contents.
        EXPECT_EQ(d.book.GetRevision(), revision);
    }
}

// Images that cannot be unpacked are passed over with 0 and do not count as damaged; that is kept
// for images that unpack but break the layout.
TEST(ContactImageMerge, ShortOrUnpackableImagesAreIgnored)
{
    Device d;
    d.Insert(MakePerson(d.node, 2), d.Now());
    RawContactImage empty(d.Now() + 10 * HOURS_48); // would take every record, were it read
    std::string packed = empty.Packed();
    // Up to 64 bytes an image is ignored. This one has neither views nor records, so it packs that
    // small.
    ASSERT_LE(packed.size(), 64u);
    std::string garbage(200, '\x55');
    std::string wrong_length = RawContactImage(d.Now() + 10 * HOURS_48, 16, VIEWS).Packed();
    // The first four bytes give the unpacked size. Here it is 22 + 126 = 148, and 149 still fits
    // the lowest byte, so nothing is carried.
    wrong_length[0] = char(wrong_length[0] + 1); // one byte more than the stream holds
    std::string too_long = wrong_length;
    // Sets the top byte of the size, which becomes 0x10000095 and exceeds 2^28.
    too_long[3] = 0x10; // beyond 2^28
    for(const std::string* image : {&packed, &garbage, &wrong_length, &too_long})
        EXPECT_EQ(d.Merge(*image), 0u);
    EXPECT_NE(d.Find(2), nullptr);
    std::string raw;
    // A null pointer is refused even though the size given with it is not zero.
    EXPECT_FALSE(Contacts::DecompressContactsData(nullptr, 100, raw));
    // Eight bytes cannot hold the nine-byte header.
    EXPECT_FALSE(Contacts::DecompressContactsData(Bytes(packed), 8, raw));
}

TEST(ContactImageCopies, LocalCopyHoldsNoPlainNamesAndReadsBack)
{
    Device d;
    d.Insert(MakePerson(d.node, 2, 0x0002, "Zanzibar Display"), d.Now());
    d.book._ContactDatabaseModified(false, false);
    std::string copy = d.LocalCopy();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.size() % 16, 0u);
    std::string image = d.Image();
    // The copy is the image rounded up to whole blocks of 16, with nothing added: 100 bytes would
    // take (100 + 15) / 16 * 16 = 112.
    EXPECT_EQ(copy.size(), (image.size() + 15) / 16 * 16);
    EXPECT_EQ(copy.find(image.substr(0, 9)), std::string::npos); // not even the packed header
    // Only the local copy is left: the replicated one is gone.
    d.node.records->slots.clear();
    const int64_t saved = d.ListModified();
    d.book.Term();
    // The clock moves on, so a book that took the time of signing in as its last change would not
    // pass the comparison with saved.
    d.node.network_time += 1000;
    ASSERT_TRUE(d.book.Init(false, 0));
    ASSERT_NE(d.Find(2), nullptr);
    EXPECT_EQ(Text(d.Find(2)->GetDisplayName()), "Zanzibar Display");
    // The book knows again when it last changed: another device's image written an hour later
    // that lacks the person does not take them.
    EXPECT_EQ(d.ListModified(), saved);
    // One hour is well inside the 48. Had the book come back with no date of its last change, the
    // image would seem far newer and user 2 would be taken out.
    RawContactImage later(saved + 3600000, 16, VIEWS);
    later.Person(Common(3, saved));
    EXPECT_EQ(d.Merge(later.Packed()), IMAGE_MERGE_CHANGED | IMAGE_MERGE_LOCAL_EXTRA);
    EXPECT_NE(d.Find(2), nullptr);
    // A copy whose length is no whole number of blocks is ignored.
    ASSERT_TRUE(d.node.GetUserStorage().GetRuntime().Set("last_contacts", copy.substr(0, copy.size() - 1)));
    d.book.Term();
    ASSERT_TRUE(d.book.Init(false, 0));
    EXPECT_EQ(d.Find(2), nullptr);
}

// (false, false) saves to the replicated store at once, (true, false) leaves that save for a later
// tick, and (false, true) writes the local copy alone. All three write the local copy.
TEST(ContactImageCopies, TheThreeSaveForms)
{
    Device d;
    d.Insert(MakePerson(d.node, 2), d.Now());
    // Signing in may already have forced updates, so the later counts are taken relative to this
    // one.
    const int forced = d.node.forced_updates.load();

    d.book._ContactDatabaseModified(false, false); // at once
    ASSERT_EQ(d.Saves(), 1u);
    // The save as the fake store noted it: 1, the network time, the size of the image and 100, the
    // same values the tests pass to SavePrivateRecord by hand.
    EXPECT_EQ(d.node.records->saves[0],
              "1 " + std::to_string(d.Now()) + " " + std::to_string(d.Image().size()) + " 100");
    // Kept in wall time, not network time, because the day until a delayed save is counted on the
    // wall clock.
    EXPECT_EQ(d.node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0),
              d.node.wall_time.load());
    EXPECT_EQ(d.node.forced_updates.load(), forced + 1);
    EXPECT_FALSE(d.book.IsSavePending());

    std::string before = d.LocalCopy();
    // The image carries the time of the last change, so one millisecond is enough to make the next
    // local copy differ.
    d.node.network_time += 1;
    d.book._ContactDatabaseModified(true, false); // within a day
    EXPECT_NE(d.LocalCopy(), before);
    EXPECT_EQ(d.Saves(), 1u);
    EXPECT_TRUE(d.book.IsSavePending());
    EXPECT_EQ(d.node.forced_updates.load(), forced + 1);
    // Exactly one day of 86400000 ms after the last write. The save is not due yet; it is one
    // millisecond later.
    d.node.wall_time += 86400000;
    d.book.OnTick();
    EXPECT_EQ(d.Saves(), 1u);
    d.node.wall_time += 1;
    d.book.OnTick();
    EXPECT_EQ(d.Saves(), 2u);
    EXPECT_FALSE(d.book.IsSavePending());

    before = d.LocalCopy();
    d.node.network_time += 1;
    d.book._ContactDatabaseModified(false, true); // this device only
    EXPECT_NE(d.LocalCopy(), before);
    EXPECT_EQ(d.Saves(), 2u);
    EXPECT_FALSE(d.book.IsSavePending());
}

TEST(ContactImageCopies, AnotherDevicesCopyIsMergedAndTold)
{
    auto store = std::make_shared<FakePrivateRecords>();
    // Both sign in while the store is still empty, so b learns of a's contact through the update
    // below and not by signing in.
    Device a(1, store), b(1, store);
    a.Insert(MakePerson(a.node, 2), a.Now());
    a.book._ContactDatabaseModified(false, false);
    // The test calls this itself in place of the store's notification that another device has
    // written.
    b.book.OnDkvsStoreUpdated();
    ASSERT_NE(b.Find(2), nullptr);
    EXPECT_EQ(b.node.Events(), std::vector<osn_event>{osne_event_my_contacts_sync});
    EXPECT_FALSE(b.LocalCopy().empty());
    // The store is shared, so the one save counted here is a's.
    EXPECT_EQ(b.Saves(), 1u); // nothing of b's own to tell back

    a.node.views = Noise(42, 9); // the user's views changed on a
    a.node.network_time += 1;
    a.book._ContactDatabaseModified(false, false);
    b.Insert(MakePerson(b.node, 3), b.Now()); // and b knows someone a does not
    // Dates b's change without saving it to the store, which the count of saves below depends on.
    b.book._ContactDatabaseModified(true, true);
    b.book.OnDkvsStoreUpdated();
    EXPECT_EQ(b.node.views, Noise(42, 9));
    // Changed views are told as a passcode event, while merged contacts were told as a contacts
    // event.
    EXPECT_EQ(b.node.Events().back(), osne_event_my_passcode_sync);
    // Two saves by a and one answer from b. The answer goes out at once because b holds a person
    // a's image lacks.
    EXPECT_EQ(b.Saves(), 3u); // b answers at once with its own record
    a.book.OnDkvsStoreUpdated();
    EXPECT_NE(a.Find(3), nullptr);

    b.node.network_time += 5; // b changes a record after its image went out: its copy is due within a day
    // Changes the record without telling the book, so no save is pending before the next merge
    // finds the difference.
    const_cast<Contact*>(b.Find(3))->SetModified(b.Now());
    const std::string a_image = a.Image();
    a.node.SavePrivateRecord(1, a.Now(), a_image.data(), uint32_t(a_image.size()), 100);
    b.book.OnDkvsStoreUpdated();
    // A record that is merely newer here is not answered at once as a missing one was; the save is
    // left for a later tick.
    EXPECT_TRUE(b.book.IsSavePending());
}

TEST(ContactImageCopies, DeletionsReachTheOtherDeviceAndHoldPastTheirHours)
{
    auto store = std::make_shared<FakePrivateRecords>();
    Device a(1, store), b(1, store);
    a.Insert(MakePerson(a.node, 2), a.Now() - 10);
    b.Insert(MakePerson(b.node, 2), b.Now() - 10);
    // Both devices reach the same handle for the person without having exchanged anything.
    ASSERT_EQ(V(a.Find(2)->Handle), V(b.Find(2)->Handle));
    a.book.Remove(a.Find(2)->Handle, VIEW_ALL); // saves a's image with the deletion
    b.book.OnDkvsStoreUpdated();
    EXPECT_EQ(b.Find(2), nullptr);

    // Two days later neither side lists the deletion any more, and b's image does not bring the
    // person back to a.
    for(Device* d : {&a, &b})
        d->node.network_time += HOURS_48 + 1000;
    // Written after the deletion has run out, so this image names neither the person nor the
    // deletion. The person must stay away from a all the same.
    b.book._ContactDatabaseModified(false, false);
    a.book.OnDkvsStoreUpdated();
    EXPECT_EQ(a.Find(2), nullptr);
    // Either is right: the deletion may have been cleared out already or may still be listed until
    // the next clean-up.
    EXPECT_EQ(a.AtAddress(2) == nullptr || a.AtAddress(2)->GetKind() == CONTACT_DELETED, true);
}

TEST(ContactImageCopies, SignInSettlesOnTheReplicatedCopy)
{
    auto store = std::make_shared<FakePrivateRecords>();
    {
        // The device lives in its own block, so its book has ended before the next sign-in and the
        // store alone carries the contact over.
        Device a(1, store);
        a.Insert(MakePerson(a.node, 2), a.Now());
        a.book._ContactDatabaseModified(false, false);
    }
    // Built from its parts and not as a Device, whose constructor expects Init to succeed; the
    // last step here needs it to fail.
    FakeSocialNode node(1);
    node.views = VIEWS;
    node.records = store;
    Contacts book(node);
    ASSERT_TRUE(book.Init(false, 0));
    EXPECT_NE(book.GetContact(TestUser(2).Address()), nullptr);
    book.Term();

    // A damaged replicated copy fails the sign-in.
    RawContactImage damaged(node.GetNetworkTime(), 3, VIEWS);
    std::string packed = damaged.Packed();
    // Overwrites the good copy in slot 1 with an image of version 3, which unpacks but is not
    // accepted.
    node.SavePrivateRecord(1, 0, packed.data(), uint32_t(packed.size()), 100);
    EXPECT_FALSE(book.Init(false, 0));
    book.Term();
}
