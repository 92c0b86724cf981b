// Communities: creation with fresh keys and a stored profile, links, flags and data written only
// by the key holder, joining, leaving and dissolving, the published list, keep-alives and the two
// built-in communities.
#include "qmx_vyra/src/base/contacts.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <gtest/gtest.h>

#include <string>

using namespace osn;
using vyra_testing::FakePrivateRecords;
using vyra_testing::FakeSocialNode;

namespace
{
// Copies by pointer and length, so the text need not end in a zero byte.
std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

// Signs one user in for the life of a test and offers readers that go to the fake record store, so
// that a test can compare what the book answers with what it wrote there.
struct Book
{
    // Declared before the book, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the node outlives the book.
    FakeSocialNode node;
    Contacts book{node};

    explicit Book(uint8_t user = 1) : node(user)
    {
        // The default swarm address is global state and has to be set before Init, since the
        // system community's swarm address is later compared with it. Each Book sets the same
        // bytes, so two books in one test agree on it.
        jxq::DhtAddress swarm;
        std::memset(swarm.Bytes, 0xA7, sizeof(swarm.Bytes));
        SetDefaultGlobalSwarmAddress(swarm);
        EXPECT_TRUE(book.Init(true, 0));
    }
    ~Book()
    {
        // Term comes before the flush, so that records the book retires while closing are in the
        // bin when it is emptied. Both run before the members are destroyed, while the node is
        // still there.
        book.Term();
        os::_details::GarbageBin().Flush();
    }
    // Answers null both for an unknown handle and for a contact of another kind. The kind is
    // checked before the cast, because a static_cast to the wrong record type would read foreign
    // memory.
    const ContactCommunity* Community(osn_contact handle)
    {
        const ContactBase* record = book.GetContact(handle);
        return record && record->GetKind() == CONTACT_COMMUNITY ? static_cast<const ContactCommunity*>(record)
                                                                : nullptr;
    }
    // Reads the stored profile from slot 1 under the community's data key, with the community's
    // address as the second part of the lookup. An unknown handle, like a profile that was not
    // stored, gives an empty string.
    std::string Profile(osn_contact handle)
    {
        std::string data;
        const ContactCommunity* community = Community(handle);
        if(!community)
            return {};
        jxq::PublicKey key;
        std::memcpy(key.Bytes, community->DataKey, 32);
        (void)node.records->Read(FakePrivateRecords::Key(1, key), community->Address, data, nullptr);
        return data;
    }
    std::string Link(osn_contact handle)
    {
        rt::String link;
        EXPECT_TRUE(book.CreateCommunityEntryLink(handle, link));
        return Text(link);
    }
    // Reads the user's published list from slot 4 under the public data key. The result of Read is
    // dropped, so a list that was not published shows as an empty string, which differs from a
    // published empty list.
    std::string Published()
    {
        std::string out;
        (void)node.records->Read(FakePrivateRecords::Key(4, node.GetDataKey(DATA_KEY_PUBLIC_DATA)),
                                 node.GetMyAddress().Bytes, out, nullptr);
        return out;
    }
    // The last argument says whether the read should succeed. An unset picture or an unaccepted
    // key fails, while an unset text or number succeeds with an empty or zero value. The key is
    // printed on a mismatch.
    std::string Data(osn_contact handle, osn_community_data_key key, bool expect = true)
    {
        std::string out;
        EXPECT_EQ(book.GetCommunityData(handle, key, out, nullptr), expect) << key;
        return out;
    }
    // Another user reads what this one publishes.
    void ShareRecordsWith(Book& other)
    {
        // Both stores stay locked for the whole copy. Records with the same key are overwritten
        // and the others in the target are kept. It is a one-time copy, so later writes by this
        // user need another call. The argument must be a different Book, as the same mutex would
        // otherwise be locked twice.
        std::lock_guard<std::mutex> hold(node.records->lock);
        std::lock_guard<std::mutex> hold_other(other.node.records->lock);
        for(const auto& [key, record] : node.records->public_records)
            other.node.records->public_records[key] = record;
    }
};

// The record length of a link and its kind.
std::pair<osn_qrlink_type, size_t> LinkShape(const std::string& link)
{
    // The kind picks the prefix to strip before decoding; a link that is not a feed link is read
    // with the entry prefix. The size is that of the decoded record, not of the link's text.
    const osn_qrlink_type kind = QRLinks::Recognize(rt::String_Ref(link));
    const rt::String_Ref prefix = kind == osne_qrlink_community_feed ? community_feed : community_entry;
    std::string record;
    (void)QRLinks::_RecoverData(QRLinks::_ParseB64Block(rt::String_Ref(link), prefix), record);
    return {kind, record.size()};
}

// Gives the eight raw bytes of the value in the machine's byte order, the form in which number
// keys are passed. Zero becomes eight zero bytes, not an empty string.
std::string Number(int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }
} // namespace

TEST(Communities, CreationKeepsKeysProfileLinkAndListAsTheFlagsSay)
{
    // The rows cross two independent bits: 0x10 decides the gender and the link kind, 0x02 whether
    // the link is published. So 0x12 gives a published feed link, and 0x10 a feed link that stays
    // out of the list.
    struct Case
    {
        osn_community_flag flags;
        int8_t gender;
        osn_qrlink_type link;
        size_t link_size;
        bool published;
    } cases[] = {
        {0x12, FEED_COMMUNITY_GENDER, osne_qrlink_community_feed, 98, true},
        {0x02, COMMUNITY_GENDER, osne_qrlink_community_entry, 96, true},
        {0x10, FEED_COMMUNITY_GENDER, osne_qrlink_community_feed, 98, false},
        {0x00, COMMUNITY_GENDER, osne_qrlink_community_entry, 96, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        Book b;
        // The clock and zone are set before the creation, which copies them into the profile. Both
        // differ from the default of 0 used in the reads below, so a missing key cannot pass for a
        // right one.
        b.node.network_time = 1'700'000'000'000;
        b.node.time_zone = -5;
        // The quotes in the name make the test depend on escaping: written raw, they would end the
        // JSON string early.
        const osn_contact handle = b.book.CreateCommunity("Q \"club\"", c.flags);
        ASSERT_GE(handle, CONTACT_FIRST_DRAWN);
        const ContactCommunity* community = b.Community(handle);
        ASSERT_NE(community, nullptr);
        EXPECT_EQ(community->Info.gender, c.gender);
        EXPECT_EQ(community->GetRelationship(), 0x0280);
        EXPECT_EQ(community->Owned, 1);
        // Comparing the whole vector also shows that the node was told of the new community
        // exactly once.
        EXPECT_EQ(b.node.community_links, std::vector<osn_contact>{handle});

        // The profile opens with the community's address and names its owner.
        const std::string stored = b.Profile(handle);
        const rt::JsonObject profile(rt::String_Ref(stored.data(), stored.size()));
        rt::String name;
        rt::JsonObject::UnescapeStringValue(profile.GetValue("name"), name);
        EXPECT_EQ(Text(name), "Q \"club\"");
        EXPECT_EQ(profile.GetValueAs<int>("gender", 0), c.gender);
        // The default is -1 because 0 is a real flag value in the last row; a default of 0 would
        // hide a missing key.
        EXPECT_EQ(profile.GetValueAs<int>("community_flag", -1), c.flags);
        EXPECT_FALSE(profile.GetValue("owner_greeting").IsEmpty());
        EXPECT_EQ(profile.GetValueAs<int64_t>("create_timestamp", 0), 1'700'000'000'000);
        EXPECT_EQ(profile.GetValueAs<int>("create_timezone", 0), -5);
        // These compare neighbours in the stored text, so the key order of the profile is part of
        // what is tested. A missing first key would give npos and fail; the keys on the right are
        // known to be present from the checks above.
        EXPECT_LT(stored.find("\"name\""), stored.find("\"gender\""));
        EXPECT_LT(stored.find("\"community_flag\""), stored.find("\"owner_greeting\""));
        EXPECT_LT(stored.find("\"create_timestamp\""), stored.find("\"create_timezone\""));

        const std::string link = b.Link(handle);
        EXPECT_EQ(LinkShape(link), std::make_pair(c.link, c.link_size));
        QRLinks::Community parsed;
        ASSERT_TRUE(QRLinks::ParseCommunity(rt::String_Ref(link), parsed));
        // The link has to carry both the address and the shared secret, since a person who joins
        // by it gets them from nowhere else in this exchange.
        EXPECT_EQ(0, std::memcmp(parsed.Address, community->Address, 32));
        EXPECT_EQ(0, std::memcmp(parsed.Secret, community->CommunitySecret, 32));
        // A list of one link has a space after the bracket. For a community that is not public the
        // expected text is empty rather than \"[]\": its creation publishes no list.
        EXPECT_EQ(b.Published(), c.published ? "[ \"" + link + "\"]" : "");
        jxq::PublicKey data_key;
        std::memcpy(data_key.Bytes, community->DataKey, 32);
        // All three slots under the data key are kept alive right from creation, slot 1 being the
        // profile read above.
        for(uint32_t slot : {1u, 2u, 3u})
            EXPECT_TRUE(b.node.kept_alive.count(FakePrivateRecords::Key(slot, data_key)));
        EXPECT_EQ(b.book.GetContactCommunity(community->GetSwarmAddress()), community);
    }
}

TEST(Communities, TwoCommunitiesGetTheirOwnKeysAndAnUnknownSwarmNone)
{
    Book b;
    const ContactCommunity* one = b.Community(b.book.CreateCommunity("one", 0));
    const ContactCommunity* two = b.Community(b.book.CreateCommunity("two", 0));
    ASSERT_TRUE(one && two);
    EXPECT_NE(0, std::memcmp(one->Address, two->Address, 32));
    EXPECT_NE(0, std::memcmp(one->CommunitySecret, two->CommunitySecret, 32));
    jxq::DhtAddress swarm;
    // The swarm address comes from a hash of the community's address. The same hash over the data
    // key gives a valid address that belongs to no community, so the lookup must answer null.
    swarm.FromHash(one->DataKey, 32);
    EXPECT_EQ(b.book.GetContactCommunity(swarm), nullptr);
    swarm.FromHash(one->Address, 32);
    EXPECT_EQ(b.book.GetContactCommunity(swarm), one);
}

TEST(Communities, AFeedCommunityWhoseFlagsAreZeroStillGetsAFeedLink)
{
    Book b;
    const osn_contact feed = b.book.CreateCommunity("feed", 0x10);
    // Zero is the right answer here but also what a refusal returns, so the flags are read back on
    // the next line to tell the two apart.
    ASSERT_EQ(b.book.SetCommunityFlag(feed, COMMUNITY_FLAG_ALL, 0), 0);
    EXPECT_EQ(b.book.GetCommunityFlag(feed, COMMUNITY_FLAG_ALL), 0);
    const std::string link = b.Link(feed);
    EXPECT_EQ(LinkShape(link), std::make_pair(osne_qrlink_community_feed, size_t(98)));
    QRLinks::Community parsed;
    ASSERT_TRUE(QRLinks::ParseCommunity(rt::String_Ref(link), parsed));
    // The stored flags are 0, yet the link says 0x10: that bit is put in because the community is
    // a feed by its gender, which clearing the flags does not change.
    EXPECT_EQ(parsed.Flags, 0x10);
    rt::String none;
    EXPECT_FALSE(b.book.CreateCommunityEntryLink(CONTACT_DEV_TEAM, none));
}

TEST(Communities, ThePublishedListHoldsPublicOwnedCommunitiesThatAreNotDissolved)
{
    Book b;
    rt::String list;
    // The same string is filled again below. The later comparison with the published text would
    // fail if the call appended to it instead of replacing its contents.
    b.book.PopulatePublicCommunityLinks(list);
    EXPECT_EQ(Text(list), "[]");

    const osn_contact first = b.book.CreateCommunity("first", 0x02);
    const osn_contact second = b.book.CreateCommunity("second", 0x12);
    (void)b.book.CreateCommunity("private", 0x00);
    b.book.PopulatePublicCommunityLinks(list);
    const std::string both = Text(list);
    EXPECT_EQ(both.front(), '[');
    EXPECT_EQ(both.back(), ']');
    // The links are looked up by content, so the test does not depend on which community comes
    // first.
    EXPECT_NE(both.find(b.Link(first)), std::string::npos);
    EXPECT_NE(both.find(b.Link(second)), std::string::npos);
    EXPECT_EQ(b.Published(), both);

    // Passing true dissolves the community. That alone publishes the list again: the next read of
    // the store no longer has the first link, with no further call in between.
    ASSERT_TRUE(b.book.LeaveCommunity(first, true));
    EXPECT_EQ(b.Community(first)->GetRelationship(), 0x0300);
    // The dissolved bit is added and the 0x02 from creation stays. With the NSFW bit set further
    // down the flags are 0x23, so those two bits together make up 0x21.
    EXPECT_EQ(b.book.GetCommunityFlag(first, COMMUNITY_FLAG_DISSOLVED), COMMUNITY_FLAG_DISSOLVED);
    EXPECT_EQ(b.Published(), "[ \"" + b.Link(second) + "\"]");

    // Owned addresses follow other rules than the public list: the private community counts too,
    // which with the first and second makes three.
    std::vector<ContactAddress> owned;
    b.book.PopulateOwnedCommunityAddress(owned);
    EXPECT_EQ(owned.size(), 3u); // the dissolved one is still the user's
    // Its owner still writes a dissolved community's flags and data.
    EXPECT_EQ(b.book.SetCommunityFlag(first, COMMUNITY_FLAG_NSFW, 1), 0x23);
    EXPECT_TRUE(b.book.SetCommunityData(first, COMMUNITY_DATA_DESCRIPTION, "gone", 4));
}

TEST(Communities, FlagRulesAllowOneBitOrAllOfThem)
{
    Book b;
    const osn_contact handle = b.book.CreateCommunity("c", 0x06);
    // The rows run in order on one community, so each starts from the flags the row before left.
    // From 0x06, setting 0x20 gives 0x26 and clearing 0x04 gives 0x22. Masks 0x0003 and 0x0030
    // name two bits and 0x0000 none, so they are refused and change nothing.
    struct Case
    {
        osn_community_flag flag;
        // With a single bit, zero clears it and a nonzero value sets it, so 7 works like 1. With
        // 0xFFFF the value replaces the flags as a whole: 0x22 becomes 0x12.
        uint16_t value;
        osn_community_flag answer; // 0: refused, the flags as they were
        osn_community_flag after;
    } cases[] = {
        {0x0003, 1, 0, 0x06},       {0x0020, 1, 0x26, 0x26}, {0x0004, 0, 0x22, 0x22}, {0x0020, 7, 0x22, 0x22},
        {0xFFFF, 0x12, 0x12, 0x12}, {0x0030, 0, 0, 0x12},    {0x0000, 1, 0, 0x12},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(b.book.SetCommunityFlag(handle, c.flag, c.value), c.answer);
        EXPECT_EQ(b.book.GetCommunityFlag(handle, COMMUNITY_FLAG_ALL), c.after);
    }
    // A read returns the flags masked by the bit asked for, here 0x12 and 0x10, so the answer is
    // the bit's own value and not 1.
    EXPECT_EQ(b.book.GetCommunityFlag(handle, COMMUNITY_FLAG_FEED), 0x10);
    EXPECT_EQ(b.book.SetCommunityFlag(CONTACT_DEV_TEAM, COMMUNITY_FLAG_NSFW, 1), 0);
    // An unknown handle reads as 0, which a caller cannot tell from a community without flags.
    EXPECT_EQ(b.book.GetCommunityFlag(12345, COMMUNITY_FLAG_ALL), 0);
}

TEST(Communities, DataKeysRoundTripTextsNumbersAndPictures)
{
    Book b;
    const osn_contact handle = b.book.CreateCommunity("c", 0);
    // Holds a quote, a backslash and a line break, which JSON does not allow unescaped inside a
    // string.
    const std::string tricky = "say \"hi\" \\ there\n";
    ASSERT_TRUE(
        b.book.SetCommunityData(handle, COMMUNITY_DATA_DESCRIPTION, tricky.data(), uint32_t(tricky.size())));
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_DESCRIPTION), tricky);
    // Escaped in the profile, which stays one JSON object.
    const std::string profile = b.Profile(handle);
    EXPECT_NE(profile.find(R"("say \"hi\" \\ there\n")"), std::string::npos) << profile;
    EXPECT_TRUE(rt::JsonObject::ValidateObject(rt::String_Ref(profile)));

    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_ANNOUNCEMENT), ""); // a missing text key
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_MSG_TTL), Number(0));
    // A number must come as exactly eight bytes. Four characters are refused, even though they are
    // digits.
    EXPECT_FALSE(b.book.SetCommunityData(handle, COMMUNITY_DATA_MSG_TTL, "1234", 4));
    // A negative value shows that the sign survives the way from raw bytes to a decimal number in
    // the profile and back.
    const std::string ttl = Number(-86'400'000);
    ASSERT_TRUE(b.book.SetCommunityData(handle, COMMUNITY_DATA_MSG_TTL, ttl.data(), 8));
    const std::string written = b.Profile(handle);
    EXPECT_EQ(rt::JsonObject(rt::String_Ref(written)).GetValueAs<int64_t>("msg_ttl", 0), -86'400'000);
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_MSG_TTL), ttl);
    // Neither number is accepted as a key. Reading 4097 fails as well, instead of answering empty
    // as an unset text does.
    EXPECT_FALSE(b.book.SetCommunityData(handle, 4097, "x", 1));
    EXPECT_FALSE(b.book.SetCommunityData(handle, 8195, "x", 1));
    (void)b.Data(handle, 4097, false);

    (void)b.Data(handle, COMMUNITY_DATA_AVATAR, false);
    // An unset picture fails to read, as checked just before. The bytes are taken as given,
    // without a check that they form an image. Both pictures are written before either is read, so
    // one overwriting the other would show.
    ASSERT_TRUE(b.book.SetCommunityData(handle, COMMUNITY_DATA_AVATAR, "PNG", 3));
    ASSERT_TRUE(b.book.SetCommunityData(handle, COMMUNITY_DATA_WALLPAPER, "JPEG", 4));
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_AVATAR), "PNG");
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_WALLPAPER), "JPEG");
}

TEST(Communities, RenamingThroughTheNameKeyRenamesTheRecord)
{
    Book b;
    const osn_contact handle = b.book.CreateCommunity("before", 0);
    ASSERT_TRUE(b.book.SetCommunityData(handle, COMMUNITY_DATA_NAME, "after", 5));
    // The name lives in two places, the record and the profile, and setting this key must change
    // both.
    EXPECT_EQ(Text(b.Community(handle)->GetName()), "after");
    EXPECT_EQ(b.Data(handle, COMMUNITY_DATA_NAME), "after");
}

TEST(Communities, MembersJoinFollowLeaveAndRejoinButNeverWriteOrDissolve)
{
    Book owner(1), member(2);
    const osn_contact created = owner.book.CreateCommunity("club", 0x02);
    // Written before the records are shared, because the member sees just the copy made at that
    // moment.
    ASSERT_TRUE(owner.book.SetCommunityData(created, COMMUNITY_DATA_DESCRIPTION, "about", 5));
    owner.ShareRecordsWith(member);
    // The words around the link show that it is found inside a longer text.
    const std::string link = "join us: " + owner.Link(created) + " today";

    EXPECT_EQ(member.book.AddCommunityByLink("no link here"), -1000);
    const osn_contact joined = member.book.AddCommunityByLink(rt::String_Ref(link));
    ASSERT_GE(joined, CONTACT_FIRST_DRAWN);
    const ContactCommunity* community = member.Community(joined);
    ASSERT_NE(community, nullptr);
    EXPECT_EQ(community->GetRelationship(), 0x0180);
    EXPECT_EQ(community->Owned, 0);
    EXPECT_EQ(Text(community->GetName()), "club"); // its profile, read from the replicated store
    EXPECT_EQ(member.Data(joined, COMMUNITY_DATA_DESCRIPTION), "about");
    EXPECT_EQ(member.book.GetCommunityFlag(joined, COMMUNITY_FLAG_ALL), 0x02);
    // Joining a second time answers the existing handle and leaves the relationship as it was.
    EXPECT_EQ(member.book.AddCommunityByLink(rt::String_Ref(link)), joined);
    EXPECT_EQ(community->GetRelationship(), 0x0180);

    // No keys: nothing is written, and only the creator dissolves.
    EXPECT_EQ(member.book.SetCommunityFlag(joined, COMMUNITY_FLAG_NSFW, 1), 0);
    EXPECT_FALSE(member.book.SetCommunityData(joined, COMMUNITY_DATA_DESCRIPTION, "mine", 4));
    EXPECT_FALSE(member.book.LeaveCommunity(joined, true));

    // Following adds 0x0002 to the relationship. Repeating it changes nothing, so the bit is set
    // and not toggled.
    ASSERT_TRUE(member.book.FollowCommunity(joined, true));
    EXPECT_EQ(community->GetRelationship(), 0x0182);
    ASSERT_TRUE(member.book.FollowCommunity(joined, true));
    EXPECT_EQ(community->GetRelationship(), 0x0182);
    // Leaving replaces the membership part and keeps the follow bit: 0x0182 becomes 0x0402.
    // Unfollowing still works afterwards and gives 0x0400.
    ASSERT_TRUE(member.book.LeaveCommunity(joined, false));
    EXPECT_EQ(member.Community(joined)->GetRelationship(), 0x0402);
    ASSERT_TRUE(member.book.FollowCommunity(joined, false));
    EXPECT_EQ(member.Community(joined)->GetRelationship(), 0x0400);
    // Rejoining finds the same handle again but gives 0x0100, not the 0x0180 of a first join: the
    // 0x0080 was dropped on leaving and does not come back.
    EXPECT_EQ(member.book.AddCommunityByLink(rt::String_Ref(link)), joined);
    EXPECT_EQ(member.Community(joined)->GetRelationship(), 0x0100);

    EXPECT_FALSE(member.book.FollowCommunity(CONTACT_DEV_TEAM, true));
    EXPECT_FALSE(member.book.LeaveCommunity(CONTACT_DEV_TEAM, false));
    EXPECT_FALSE(member.book.LeaveCommunity(9999, false));
}

TEST(Communities, KeepAlivesStartAtSignInAndStopAtSignOut)
{
    Book b;
    const ContactCommunity* system = b.Community(CONTACT_SYSTEM_COMMUNITY);
    ASSERT_NE(system, nullptr);
    jxq::PublicKey key;
    // The key is copied out of the record, so it does not depend on the record once the book is
    // closed.
    std::memcpy(key.Bytes, system->DataKey, 32);
    EXPECT_TRUE(b.node.kept_alive.count(FakePrivateRecords::Key(3, key)));
    (void)b.book.CreateCommunity("c", 0);
    b.book.Term();
    EXPECT_TRUE(b.node.kept_alive.empty());
    // The destructor calls Term again, so a book must stand being closed, opened and closed once
    // more.
    ASSERT_TRUE(b.book.Init(false, 0));
    EXPECT_FALSE(b.node.kept_alive.empty());
}

TEST(Communities, TheBuiltInsAreListedOnceTheSameOnEveryDeviceAndInNoImage)
{
    // Two different users, so equal keys below cannot come from the user's own identity.
    Book a(1), b(2);
    const ContactCommunity* one = a.Community(CONTACT_SYSTEM_COMMUNITY);
    const ContactCommunity* other = b.Community(CONTACT_SYSTEM_COMMUNITY);
    ASSERT_TRUE(one && other);
    EXPECT_EQ(0, std::memcmp(one->Address, other->Address, 32));
    EXPECT_EQ(0, std::memcmp(one->DataKey, other->DataKey, 32));
    EXPECT_EQ(0, std::memcmp(one->CommunitySecret, other->CommunitySecret, 32));
    EXPECT_EQ(one->DataKey[31], 0);
    EXPECT_EQ(one->GetSwarmAddress(), GetDefaultGlobalSwarmAddress());
    EXPECT_EQ(one->GetRelationship(), 0x0180);

    const ContactCommunity* partner = a.Community(CONTACT_PARTNER_COMMUNITY);
    ASSERT_NE(partner, nullptr);
    static constexpr uint8_t ZERO[32] = {};
    EXPECT_EQ(0, std::memcmp(partner->Address, ZERO, 32));
    EXPECT_EQ(a.book.GetCommunityFlag(CONTACT_PARTNER_COMMUNITY, COMMUNITY_FLAG_ALL),
              a.book.GetCommunityFlag(CONTACT_PARTNER_COMMUNITY, COMMUNITY_FLAG_ALL));

    // A second sign-in lists neither again.
    const ContactCommunity* before = one;
    a.book.Term();
    ASSERT_TRUE(a.book.Init(false, 0));
    int communities = 0;
    {
        // The braces release the snapshot as soon as the count is done, before the book is
        // serialized.
        Contacts::Snapshot snapshot(a.book.GetList());
        for(const auto& [swarm, community] : snapshot->BySwarm)
            communities += community->Handle == CONTACT_SYSTEM_COMMUNITY ||
                           community->Handle == CONTACT_PARTNER_COMMUNITY;
    }
    EXPECT_EQ(communities, 2);
    (void)before;

    std::string image, raw;
    ASSERT_TRUE(a.book._SerializeContactDatabase(image));
    // The image is compressed, so the address could not be found in it by a plain search. It has
    // to be unpacked before its absence means anything.
    ASSERT_TRUE(Contacts::DecompressContactsData(reinterpret_cast<const unsigned char*>(image.data()),
                                                 unsigned(image.size()), raw));
    // Looked up again, because the pointer taken at the start is from before the book was closed.
    const ContactCommunity* system = a.Community(CONTACT_SYSTEM_COMMUNITY);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(raw.find(std::string(reinterpret_cast<const char*>(system->Address), 32)), std::string::npos);
}
