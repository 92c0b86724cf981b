/*
 * Checks the in-memory contact records: how they are allocated, named, cloned, copied and marked
 * deleted, and what is computed from them, such as the identicon, profile JSON, push target,
 * sending route and swarm address. A record is one block, a fixed part followed by the display
 * name, and its text fields point back into that block, so several checks make sure the pointers
 * are right after a copy. Person and Scribble prepare the records, and tables of cases drive the
 * rules. The identicon background and the default swarm address are set through free functions,
 * outside the records.
 */
#include "qmx_vyra/src/base/contact.h"

#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_deleted.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/identicon.h"
#include "tests/qmx_vyra/support/record_ptr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

using namespace osn;
using vyra_testing::RecordPtr;

namespace
{
// A copy of a packed field, which a test macro must not bind a reference to.
template <typename T> T V(T value) { return value; }
std::string Text(const osn_cstr& s) { return std::string(s.text, s.length); }
std::string Repeat(char c, size_t n) { return std::string(n, c); }

RecordPtr<ContactUser> Person(const std::string& name = "ann", const std::string& display = {},
                              int64_t added = 100)
{
    return RecordPtr<ContactUser>(
        ContactUser::Allocate(rt::String_Ref(name), rt::String_Ref(display), added));
}

// Every byte of the record's fixed part different from its neighbours'.
void Scribble(Contact& record, uint8_t seed)
{
    // Seeds far apart keep copies honest: with 1 and 100, each byte the loop writes differs by 99
    // between the two records, so a field left uncopied cannot match by chance.
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    uint32_t texts_at = uint32_t(reinterpret_cast<uint8_t*>(&record.Info) - bytes);
    // Info and Name are skipped because Info holds the text pointers and lengths. GetFixedSize
    // runs on every turn of this loop and relies on the display name to find where the fixed part
    // ends.
    for(uint32_t i = 0; i < record.GetFixedSize(); i++)
        if(i < texts_at || i >= texts_at + sizeof(record.Info) + sizeof(record.Name))
            bytes[i] = uint8_t(seed + i);
    // Gender and location lie in Info, which the loop skipped, so they get values here. Seed 1
    // gives gender 1, location 7, relationship 11 and flag 13; seed 100 gives 100, 700, 1100 and
    // 1300. An odd seed sets the runtime flag, an even one clears it.
    record.SetRuntimeChanged(seed & 1);
    record.Info.gender = int8_t(seed);
    record.Info.location = uint16_t(seed * 7);
    record.SetRelationship(uint16_t(seed * 11));
    record.SetSocialFlag(uint16_t(seed * 13));
}
} // namespace

TEST(ContactRecords, AllocationDefaults)
{
    auto person = Person("ann", "Ann B.", 1234);
    ASSERT_TRUE(person);
    EXPECT_EQ(person->GetKind(), CONTACT_USER);
    EXPECT_EQ(V(person->Handle), CONTACT_UNASSIGNED);
    EXPECT_EQ(V(person->Added), 1234);
    EXPECT_EQ(person->GetModified(), 0);
    EXPECT_EQ(person->GetLastSent(), 0);
    EXPECT_EQ(person->GetLastReceived(), 0);
    EXPECT_FALSE(person->IsRuntimeChanged());
    // The views are bits in two 32-bit words, so the first and last bit of both words are probed.
    // A new record starts with them set.
    for(int view : {0, 31, 32, 63})
        EXPECT_TRUE(person->HasView(view)) << view;
    EXPECT_EQ(V(person->Info.address.length), 32u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(person->Info.address.text), V(person->Address));
    EXPECT_EQ(Text(person->Info.name), "ann");
    EXPECT_EQ(Text(person->Info.display_name), "Ann B.");
    EXPECT_EQ(person->GetFixedSize(), sizeof(ContactUser));
    EXPECT_EQ(V(person->Info.gender), 0);
    EXPECT_EQ(person->GetRelationship(), 0);
    EXPECT_EQ(person->GetSocialFlag(), 0);
    const uint8_t zero[128] = {};
    EXPECT_EQ(std::memcmp(person->Address, zero, 128), 0);

    // A name is cut at its first NUL; an empty display name still marks where the fixed part ends.
    auto cut = Person(std::string("bo\0b", 4), "");
    EXPECT_EQ(Text(cut->Info.name), "bo");
    EXPECT_EQ(V(cut->Info.display_name.length), 0u);
    EXPECT_EQ(cut->GetFixedSize(), sizeof(ContactUser));

    RecordPtr<ContactGroup> group(ContactGroup::AllocateTinyGroup("g", 3, true, "", 5));
    EXPECT_EQ(group->GetKind(), CONTACT_GROUP);
    EXPECT_EQ(V(group->Info.gender), -1);
    EXPECT_EQ(group->GetRelationship(), 0x0200);
    EXPECT_EQ(V(group->GroupFlags), GROUP_FLAG_TINY | GROUP_FLAG_KEYS);
    EXPECT_EQ(V(group->MemberCount), 3);
    // The fixed part grows with the member list: 3 members take 3 * 38 = 114 bytes. The key block
    // comes with the third argument, which also selects relationship 0x0200 instead of 0x0100 and
    // adds the keys flag.
    EXPECT_EQ(group->GetFixedSize(), sizeof(ContactGroup) + 3 * 38 + GROUP_KEYS_SIZE);
    RecordPtr<ContactGroup> member(ContactGroup::AllocateTinyGroup("g", 2, false, "", 5));
    EXPECT_EQ(member->GetRelationship(), 0x0100);
    EXPECT_EQ(V(member->GroupFlags), GROUP_FLAG_TINY);
    EXPECT_EQ(ContactGroup::AllocateTinyGroup("g", 11, false, "", 5), nullptr);

    RecordPtr<ContactCommunity> owned(ContactCommunity::Allocate("c", true, true, "", 5));
    RecordPtr<ContactCommunity> joined(ContactCommunity::Allocate("c", false, false, "", 5));
    EXPECT_EQ(V(owned->Info.gender), FEED_COMMUNITY_GENDER);
    // Communities use the same role bits as groups with 0x0080 added: 0x0280 for the owned one,
    // 0x0180 for the joined one. Only the owned one here has room for keys.
    EXPECT_EQ(owned->GetRelationship(), 0x0280);
    EXPECT_EQ(V(owned->Owned), 1);
    EXPECT_EQ(owned->GetFixedSize(), sizeof(ContactCommunity) + COMMUNITY_KEYS_SIZE);
    EXPECT_EQ(V(joined->Info.gender), COMMUNITY_GENDER);
    EXPECT_EQ(joined->GetRelationship(), 0x0180);
    EXPECT_EQ(joined->GetFixedSize(), sizeof(ContactCommunity));
}

TEST(ContactRecords, NamesAreCutAt64WithoutTerminator)
{
    struct Case
    {
        std::string name, stored;
    } cases[] = {
        {"", ""}, {"x", "x"}, {Repeat('a', 64), Repeat('a', 64)}, {Repeat('b', 65), Repeat('b', 64)}};
    // Starting from a full 64-character name exposes stale bytes: after the name becomes x,
    // positions 1 to 63 must have gone from z to zero.
    auto person = Person(Repeat('z', 64));
    for(const Case& c : cases)
    {
        person->SetName(rt::String_Ref(c.name));
        EXPECT_EQ(Text(person->Info.name), V(c.stored));
        EXPECT_EQ(V(person->Info.name.text), V(person->Name));
        // Zero after its length; nothing written past the field.
        for(size_t i = c.stored.size(); i < CONTACT_NAME_MAX; i++)
            EXPECT_EQ(V(person->Name[i]), 0) << c.name.size();
        EXPECT_EQ(V(person->BoxKey[0]), 0);
    }
    person->Address[0] = 1; // CRC-32 decides the default number
    person->SetNameAsDefault();
    // The same 32 bytes, given as a public key, must lead to the same default name that the record
    // derives from its address.
    jxq::PublicKey key = {};
    key.Bytes[0] = 1;
    rt::String expected;
    key.GetDefaultName(expected);
    EXPECT_EQ(person->GetName(), expected);
    EXPECT_EQ(V(person->Name[0]), '#');
}

TEST(ContactRecords, CloneGrowsTheFixedPartAndCutsTheDisplayName)
{
    auto person = Person("ann", "short", 7);
    Scribble(*person, 3);
    person->SetName("ann");
    RecordPtr<Contact> same(Contact::Clone(*person));
    EXPECT_EQ(std::memcmp(same.get(), person.get(), 206), 0); // head and fields 1 to 9
    EXPECT_EQ(Text(same->Info.display_name), "short");
    EXPECT_EQ(V(same->Info.name.text), V(same->Name)); // texts point into the new block
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(same->Info.address.text), V(same->Address));

    // The longer fixed part and the oversized name are tried together. The display name sits
    // behind the fixed part, so it has to start 16 bytes later and still be cut from 300
    // characters to DISPLAY_NAME_MAX.
    std::string long_name = Repeat('d', 300);
    rt::String_Ref given(long_name);
    RecordPtr<Contact> grown(Contact::Clone(*person, &given, sizeof(ContactUser) + 16));
    EXPECT_EQ(grown->GetFixedSize(), sizeof(ContactUser) + 16);
    EXPECT_EQ(Text(grown->Info.display_name), Repeat('d', DISPLAY_NAME_MAX));
    EXPECT_EQ(std::memcmp(grown.get(), person.get(), 206), 0);
    EXPECT_EQ(std::memcmp(static_cast<ContactUser*>(grown.get())->BoxKey, person->BoxKey, 32 + 1 + 4 + 32),
              0);
    const auto* tail = reinterpret_cast<const uint8_t*>(grown.get()) + sizeof(ContactUser);
    for(int i = 0; i < 16; i++)
        EXPECT_EQ(tail[i], 0) << i; // zero-filled where the new fixed part is longer

    // Leaving the argument out kept the old display name above, whereas a pointer to an empty text
    // clears it. The fixed size must still come out right with no characters behind it.
    rt::String_Ref none;
    RecordPtr<Contact> emptied(Contact::Clone(*person, &none));
    EXPECT_EQ(V(emptied->Info.display_name.length), 0u);
    EXPECT_EQ(emptied->GetFixedSize(), sizeof(ContactUser));
}

TEST(ContactRecords, CopyContactAndCopyExcludingNamesTakeTheirFieldSets)
{
    auto source = Person("source", "Source");
    Scribble(*source, 1);
    source->SetName("source");
    auto copied = Person("target", "Target");
    Scribble(*copied, 100);
    copied->SetName("target");
    // Saved before CopyContact runs on this record. The second target below is scribbled with the
    // same seed 100, so these two words are also what that one starts with.
    uint32_t target_views[2] = {copied->_views[0], copied->_views[1]};

    copied->CopyContact(*source);
    EXPECT_EQ(std::memcmp(copied.get(), source.get(), 206), 0); // head and fields 1 to 9
    EXPECT_EQ(V(copied->Info.gender), V(source->Info.gender));
    EXPECT_EQ(V(copied->Info.location), V(source->Info.location));
    EXPECT_EQ(copied->GetRelationship(), source->GetRelationship());
    EXPECT_EQ(copied->GetSocialFlag(), source->GetSocialFlag());
    EXPECT_EQ(Text(copied->Info.name), "target");
    EXPECT_EQ(Text(copied->Info.display_name), "Target");
    EXPECT_NE(std::memcmp(copied->BoxKey, source->BoxKey, 32), 0); // a person's own fields stay

    auto person = Person("target", "Target");
    Scribble(*person, 100);
    person->SetName("target");
    // Here the target keeps its views along with its name, but takes over the person's own fields
    // from BoxKey on, which CopyContact left alone.
    person->CopyExcludingNames(*source);
    EXPECT_EQ(V(person->_views[0]), target_views[0]);
    EXPECT_EQ(V(person->_views[1]), target_views[1]);
    // Just 173 bytes can be compared as one block, not 206 as above, because the views stay the
    // target's. The times and the runtime flag are therefore checked one by one.
    EXPECT_EQ(std::memcmp(person.get(), source.get(), 173), 0); // head and fields 1 to 4
    EXPECT_EQ(V(person->Added), V(source->Added));
    EXPECT_EQ(person->GetLastSent(), source->GetLastSent());
    EXPECT_EQ(person->GetLastReceived(), source->GetLastReceived());
    EXPECT_EQ(person->IsRuntimeChanged(), source->IsRuntimeChanged());
    EXPECT_EQ(std::memcmp(person->BoxKey, source->BoxKey, 32 + 1 + 4 + 32), 0);
    EXPECT_EQ(person->GetRelationship(), source->GetRelationship());
    EXPECT_EQ(Text(person->Info.name), "target");
}

TEST(ContactRecords, MarkAsDeletedKeepsTheAddressAndTheKindItHad)
{
    RecordPtr<ContactCommunity> community(ContactCommunity::Allocate("c", false, false, "", 1));
    community->Address[0] = 0xAB;
    community->Address[31] = 0xCD;
    community->MarkAsDeleted(999);
    // The record is turned into a deleted one in place, without a new block, so the same memory is
    // read through the other type. The address must be found where it was.
    const auto* deleted = reinterpret_cast<const ContactDeleted*>(community.get());
    EXPECT_EQ(deleted->GetKind(), CONTACT_DELETED);
    EXPECT_EQ(deleted->GetModified(), 999);
    EXPECT_EQ(deleted->GetPreviousKind(), CONTACT_COMMUNITY);
    EXPECT_EQ(V(deleted->Address[0]), 0xAB);
    EXPECT_EQ(V(deleted->Address[31]), 0xCD);
    EXPECT_EQ(Text(community->Info.name), "c"); // the rest of the record stays
}

TEST(ContactRecords, CipherSecretIsTheGreetingSecretOnlyBeforeTheyMet)
{
    // The greeting secret is chosen when the time is not later than Added and neither 0x0001 nor
    // 0x0004 is set. With Added at 100, time 100 still qualifies and 101 does not; the other bits
    // tried, 0x0002, 0x0008 and 0x0100, make no difference.
    struct Case
    {
        uint16_t relationship;
        int64_t added, time;
        bool greeting;
    } cases[] = {
        {0x0002, 100, 100, true}, {0x0002, 100, 50, true},  {0x0002, 100, 101, false},
        {0x0001, 100, 50, false}, {0x0004, 100, 50, false}, {0x0000, 100, 50, true},
        {0x0008, 100, 50, true},  {0x0102, 100, 50, true},
    };
    for(const Case& c : cases)
    {
        auto person = Person("p", "", c.added);
        // A new record's secret is zero, and so is the output buffer below. Without this fill, a
        // call that wrote nothing would pass for one that copied the secret.
        std::memset(person->GreetingSecret, 0x5A, 32);
        person->SetRelationship(c.relationship);
        uint8_t out[32] = {};
        person->SetupCipherSecret(out, c.time);
        EXPECT_EQ(std::memcmp(out, person->GreetingSecret, 32) == 0, V(c.greeting))
            << c.relationship << " " << c.time;
    }
    RecordPtr<ContactCommunity> community(ContactCommunity::Allocate("c", false, false, "", 1));
    // For a community the call must leave the buffer alone. The initializer sets byte 0 to 7 and
    // the rest to zero, so both a clear and an overwrite would show.
    uint8_t untouched[32] = {7};
    community->SetupCipherSecret(untouched, 0);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 0);
}

TEST(ContactRecords, GreetingAnchors)
{
    RecordPtr<ContactSpecialPurpose> random(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 50, 9000));
    RecordPtr<ContactSpecialPurpose> other(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 50, 9000));
    EXPECT_FALSE(random->HasZeroSecret());
    EXPECT_NE(std::memcmp(random->Secret, other->Secret, 32), 0);
    EXPECT_EQ(random->GetKind(), CONTACT_GREETING_ANCHOR);
    EXPECT_EQ(V(random->Handle), CONTACT_UNASSIGNED);
    EXPECT_EQ(random->GetModified(), 50);
    EXPECT_EQ(V(random->Expiry), 9000);
    EXPECT_EQ(V(random->Purpose), 1u);
    const uint8_t zero[32] = {};
    // A secret passed in is used as it is, in place of the random one the two anchors above
    // received.
    RecordPtr<ContactSpecialPurpose> anonymous(
        ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 50, ANCHOR_NEVER_EXPIRES, zero));
    EXPECT_TRUE(anonymous->HasZeroSecret());
}

TEST(ContactRecords, IdenticonBackgroundAndSeed)
{
    struct Case
    {
        int set, stored;
        bool dark;
    } cases[] = {{-5, 0, true},     {0, 0, true},      {119, 119, true},
                 {120, 120, false}, {255, 255, false}, {300, 255, false}};
    for(const Case& c : cases)
    {
        // Values are clamped to 0 to 255, so -5 is kept as 0 and 300 as 255. The theme counts as
        // dark up to 119 and light from 120. The setting outlives the loop: the images below are
        // drawn with the last value, 255.
        SetIdenticonBackground(c.set);
        EXPECT_EQ(GetIdenticonBackground(), V(c.stored));
        EXPECT_EQ(GetIdenticonDarkTheme(), V(c.dark)) << c.set;
    }
    ContactAddress address;
    for(int i = 0; i < 32; i++)
        address.Bytes[i] = uint8_t(i * 9);
    // The seed is zlib's CRC-32 of the address with its bytes reversed.
    uint32_t seed = __builtin_bswap32(uint32_t(crc32(0, address.Bytes, 32)));
    rt::String by_address, by_seed, other;
    Identicon(address, by_address);
    Identicon(seed, by_seed);
    Identicon(seed + 1, other);
    EXPECT_FALSE(by_address.IsEmpty());
    EXPECT_EQ(std::string(by_address.Begin(), by_address.GetLength()),
              std::string(by_seed.Begin(), by_seed.GetLength()));
    EXPECT_NE(std::string(by_address.Begin(), by_address.GetLength()),
              std::string(other.Begin(), other.GetLength()));

    auto person = Person();
    std::memcpy(person->Address, address.Bytes, 32);
    osn_cdata png = person->GenerateIdenticon();
    ASSERT_NE(V(png.data), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data), V(png.length)),
              std::string(by_address.Begin(), by_address.GetLength()));
    // The image buffer belongs to the caller, who frees it with Free32AL. Its data pointer is
    // const, hence the cast.
    rt::_details::Free32AL(const_cast<uint8_t*>(png.data));
}

TEST(ContactRecords, ProfileJsonInOrderAndEscaped)
{
    // Only the low byte of the social flag reaches the JSON: 0x0118 gives 0x18 = 24, and 0xFFFF
    // gives 255. Gender is written as signed, location as unsigned up to 65535.
    struct Case
    {
        std::string name;
        int8_t gender;
        uint16_t location;
        uint16_t flag;
        std::string json;
    } cases[] = {
        {"ann", 1, 300, 0x0118, R"({"name":"ann","gender":1,"location":300,"flag":24})"},
        {"say \"hi\"\\", -3, 0, 0xFFFF, R"({"name":"say \"hi\"\\","gender":-3,"location":0,"flag":255})"},
        {"tab\tline\n", 0, 65535, 0, R"({"name":"tab\tline\n","gender":0,"location":65535,"flag":0})"},
        {"", 2, 1, 2, R"({"name":"","gender":2,"location":1,"flag":2})"},
    };
    for(const Case& c : cases)
    {
        auto person = Person();
        person->SetName(rt::String_Ref(c.name));
        person->Info.gender = c.gender;
        person->Info.location = c.location;
        person->SetSocialFlag(c.flag);
        rt::String json;
        person->GetProfileJson(json);
        EXPECT_EQ(std::string(json.Begin(), json.GetLength()), V(c.json));
    }
}

TEST(ContactRecords, PushTargetIsSha1OfTheAddress)
{
    auto person = Person();
    // SHA-1 of 32 zero bytes.
    const uint8_t expected[20] = {0xde, 0x8a, 0x84, 0x7b, 0xff, 0x8c, 0x34, 0x3d, 0x69, 0xb8,
                                  0x53, 0xa2, 0x15, 0xe6, 0xee, 0x77, 0x5e, 0xf2, 0xef, 0x96};
    uint8_t out[20];
    person->ComputePushTarget(out);
    EXPECT_EQ(std::memcmp(out, expected, 20), 0);
}

TEST(ContactRecords, SendingRouteComparesLittleEndianWordsFirstWordFirst)
{
    using Bytes = std::vector<std::pair<int, uint8_t>>;
    // The route is 1 when our address is the lower one and 0 when it is higher or equal. In the
    // third row the first words are 0x010000FF and 0x02000000, so ours is lower, although
    // comparing byte by byte would meet 0xFF against 0 first and say the opposite.
    struct Case
    {
        Bytes mine, theirs;
        uint8_t route;
    } cases[] = {
        {{{0, 1}}, {{0, 2}}, 1},
        {{{0, 2}}, {{0, 1}}, 0},
        {{{0, 0xFF}, {3, 1}}, {{3, 2}}, 1}, // a word's last byte weighs most
        {{{0, 1}, {4, 9}}, {{0, 2}}, 1},    // the first word decides
        {{{28, 9}}, {{28, 8}}, 0},          // a later word when the earlier ones are equal
        {{}, {}, 0},                        // equal: not lower
    };
    for(const Case& c : cases)
    {
        ContactAddress mine = {};
        auto person = Person();
        for(auto [at, value] : c.mine)
            mine.Bytes[at] = value;
        for(auto [at, value] : c.theirs)
            person->Address[at] = value;
        // A non-zero start makes it visible that the call resets this word.
        person->RouteWord = 77;
        person->SetupSendingRoute(mine);
        EXPECT_EQ(V(person->SendingRoute), V(c.route)) << c.mine.size();
        EXPECT_EQ(V(person->RouteWord), 0u);
    }
}

TEST(ContactRecords, IsExplicitRelatedOverEveryKindAndValue)
{
    // For a user, 0x0001 or 0x0002 decides. A group is related while bits 8 to 10 hold 0, 1 or 2
    // and not for 3 to 6, unless a low bit is set too, as in 0x0601. The community rows are
    // related whatever those bits hold, and deleted records and anchors are not, even with 0x0002.
    struct Case
    {
        ContactType kind;
        uint16_t relationship;
        bool related;
    } cases[] = {
        {CONTACT_USER, 0x0000, false},
        {CONTACT_USER, 0x0001, true},
        {CONTACT_USER, 0x0002, true},
        {CONTACT_USER, 0x0004, false},
        {CONTACT_USER, 0x0008, false},
        {CONTACT_USER, 0x000C, false},
        {CONTACT_USER, 0x0080, false},
        {CONTACT_USER, 0x0083, true},
        {CONTACT_GROUP, 0x0100, true},
        {CONTACT_GROUP, 0x0200, true},
        {CONTACT_GROUP, 0x0000, true},
        {CONTACT_GROUP, 0x0300, false},
        {CONTACT_GROUP, 0x0400, false},
        {CONTACT_GROUP, 0x0500, false},
        {CONTACT_GROUP, 0x0600, false},
        {CONTACT_GROUP, 0x0601, true},
        {CONTACT_COMMUNITY, 0x0000, true},
        {CONTACT_COMMUNITY, 0x0400, true},
        {CONTACT_COMMUNITY, 0x0300, true},
        {CONTACT_DELETED, 0x0002, false},
        {CONTACT_GREETING_ANCHOR, 0x0002, false},
    };
    for(const Case& c : cases)
    {
        // Contact::Allocate takes the kind as an argument, so one call covers all rows, including
        // the deleted and anchor kinds.
        RecordPtr<Contact> record(Contact::Allocate(c.kind, sizeof(ContactCommunity), "x", "", 0));
        record->SetRelationship(c.relationship);
        EXPECT_EQ(record->IsExplicitRelated(), V(c.related)) << int(c.kind) << " " << c.relationship;
    }
}

TEST(ContactRecords, SwarmAddressFromTheSocialId)
{
    jxq::DhtAddress global;
    std::memset(global.Bytes, 0x42, sizeof(global.Bytes));
    SetDefaultGlobalSwarmAddress(global);
    RecordPtr<ContactCommunity> community(ContactCommunity::Allocate("c", false, false, "", 1));
    std::memset(community->Address, 0x11, 32);
    // With an ordinary handle such as 40 the swarm address is the hash of the 32 address bytes.
    // The system community gets the default set above instead. The address does not change between
    // the two calls, so the handle alone makes the difference.
    community->Handle = 40;
    community->UpdateSwarmAddressFromSoicialId();
    jxq::DhtAddress expected;
    expected.FromHash(community->Address, 32);
    EXPECT_EQ(community->GetSwarmAddress(), expected);
    community->Handle = CONTACT_SYSTEM_COMMUNITY;
    community->UpdateSwarmAddressFromSoicialId();
    EXPECT_EQ(community->GetSwarmAddress(), global);
}
