// Sealing and unsealing between real contact tables: A and B mutual contacts, C a stranger. Every
// kind of envelope opens for its readers with the right peer and direction, for nobody else, and
// not at all once any byte of it changes; text conversion, options and budget; media offloads.
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_net/src/node_access_points.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace jxq;
using mrc_test::RelayUser;
using mrc_test::RelayUsers;

// Arbitrary values that the first test reads straight from the sealed envelope, before it is
// opened: both travel readable in the header.
constexpr uint16_t APP = 1, ACTION = 0x100;

// Copies the sealed envelope out of the assembler, so a test can keep it after the assembler is
// gone and alter single bytes. Only meaningful after Finalize, which completes the envelope.
std::vector<uint8_t> Bytes(const MrcMessageAssembler& a)
{
    const uint8_t* p = a.GetEnvelope()->Bytes();
    return std::vector<uint8_t>(p, p + a.GetEnvelopeSize());
}

// A view into the vector, not a copy: it holds only while the vector lives and is not resized.
// Nothing is checked here; Opened calls VerifySize before it unseals.
const MrcEnvelope* Env(const std::vector<uint8_t>& e)
{
    return reinterpret_cast<const MrcEnvelope*>(e.data());
}

std::string Content(const MrcMessageDisassembler& d)
{
    return std::string(reinterpret_cast<const char*>(d.GetContentData()), d.GetContentLength());
}

// Unseals as the user would: the size checked first, then the envelope opened.
struct Opened
{
    // The order of these three members matters. They are initialised as declared, and ok is
    // computed from d and context, so it has to come last.
    MrcMessageDisassembler d;
    MrcRecvContext context;
    bool ok;
    // The contact is what the caller claims the envelope belongs to, 0 for no claim. Unseal may
    // also write to the context: tests that pass 0 find the peer in context.Contact afterwards.
    // The && keeps Unseal from running on an envelope whose size does not check out.
    Opened(RelayUser& u, const std::vector<uint8_t>& e, uint64_t contact = 0)
        : d(u.relay), context(0, MrcRecvContext::SOURCE_PEER, nullptr, contact),
          ok(Env(e)->VerifySize(uint32_t(e.size())) && d.Unseal(Env(e), context))
    {
    }
};

// A text to one contact, with the options.
std::vector<uint8_t> Text(RelayUser& from, uint64_t to, const std::string& text, uint32_t options = 0)
{
    // The order used throughout: Create picks the recipients, SetContent fills the message,
    // Finalize seals it and returns a bit for each part written. The options passed to Finalize
    // choose the optional parts, so 0 leaves the greeting and the access points out.
    MrcMessageAssembler a(from.relay);
    EXPECT_TRUE(a.Create(to, APP, ACTION));
    EXPECT_TRUE(a.SetContent(13, text.data(), uint32_t(text.size())));
    EXPECT_NE(a.Finalize(options) & MRC_WROTE_CONTENT, 0u);
    return Bytes(a);
}

// A text from A to B and one additional recipient.
std::vector<uint8_t> ToBAndOneMore(RelayUsers& u, uint64_t extra, const std::string& text)
{
    MrcMessageAssembler a(u.a->relay);
    // The additional recipients are given before Create, which builds the recipient list from B
    // and then from them. That puts B in record 0 and the extra one in record 1.
    a.SetAdditionalRecipients(&extra, 1);
    EXPECT_TRUE(a.Create(u.b_in_a, APP, ACTION));
    EXPECT_TRUE(a.SetContent(13, text.data(), uint32_t(text.size())));
    a.Finalize(0);
    return Bytes(a);
}

// Each byte flipped in turn: the envelope no longer opens for the reader. Bytes in the skipped
// ranges [from, to) are left alone.
void ExpectEveryFlipFails(RelayUser& reader, const std::vector<uint8_t>& e, uint64_t contact = 0,
                          std::vector<std::pair<size_t, size_t>> skipped = {})
{
    // One unsealing per byte, each on a fresh copy, so exactly one byte differs from the good
    // envelope every time. The ranges are half open: {38, 100} leaves out bytes 38 to 99 and still
    // flips 100.
    for(size_t i = 0; i < e.size(); i++)
    {
        if(std::any_of(skipped.begin(), skipped.end(), [i](auto r) { return i >= r.first && i < r.second; }))
            continue;
        std::vector<uint8_t> changed = e;
        // XOR with 0xFF inverts all eight bits, so the byte differs from the original whatever its
        // value was.
        changed[i] ^= 0xFF;
        EXPECT_FALSE(Opened(reader, changed, contact).ok) << "byte " << i << " of " << e.size();
    }
}

TEST(MrcSealing, AContactsMessageOpensForBothEndsOnly)
{
    RelayUsers u;
    const std::vector<uint8_t> e = Text(*u.a, u.b_in_a, "hello");
    EXPECT_EQ(Env(e)->GetType(), uint32_t(MRC_ENVELOPE_RECIPIENT_LIST));
    EXPECT_EQ(Env(e)->GetRecipientCount(), 1u);
    // Bit 0 stands for the content payload, which is payload 0; with no other bit set, nothing
    // else was written.
    EXPECT_EQ(Env(e)->GetBitmap(), 0x1u) << "options 0 to a plain contact: no attachments";
    EXPECT_EQ(Env(e)->App, APP);
    EXPECT_EQ(Env(e)->Action, ACTION);

    Opened b(*u.b, e);
    ASSERT_TRUE(b.ok);
    // The peer is the other end as seen by the reader, in the reader's own contact numbers: A for
    // B here, and B for A when the sender opens its own copy below.
    EXPECT_EQ(b.d.GetPeer(), u.a_in_b);
    EXPECT_EQ(b.context.Contact, u.a_in_b);
    EXPECT_FALSE(b.d.IsSentByMyself());
    EXPECT_TRUE(b.d.IsSentByOtherUser());
    EXPECT_EQ(b.d.GetContentType(), 13);
    EXPECT_EQ(Content(b.d), "hello");

    Opened a(*u.a, e);
    ASSERT_TRUE(a.ok) << "the sender's own copy, back from the swarm";
    EXPECT_EQ(a.d.GetPeer(), u.b_in_a);
    EXPECT_TRUE(a.d.IsSentByMyself());
    EXPECT_FALSE(a.d.IsSentByOtherUser());

    EXPECT_FALSE(Opened(*u.c, e).ok);
    ExpectEveryFlipFails(*u.b, e);
}

TEST(MrcSealing, AListWithAdditionalRecipientsOpensForEachOfThem)
{
    RelayUsers u;
    // A and C must know each other for this test, as C starts out as a stranger to both. The extra
    // recipient is passed as A's number for C, not C's number for itself.
    uint64_t c_in_a = u.a->Add(*u.c, true);
    u.c->Add(*u.a, true);
    const std::vector<uint8_t> e = ToBAndOneMore(u, c_in_a, "to both");
    EXPECT_EQ(Env(e)->GetRecipientCount(), 2u);

    Opened b(*u.b, e), c(*u.c, e);
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(c.ok);
    // The matched index is the position of the reader's record: B was given to Create and takes 0,
    // C was the additional recipient and takes 1.
    EXPECT_EQ(b.d.GetMatchedIndex(), 0u);
    EXPECT_EQ(c.d.GetMatchedIndex(), 1u);
    EXPECT_EQ(Content(c.d), "to both");
    EXPECT_EQ(c.context.Contact, 0u) << "a list of two names no single peer for the context";

    // The sender resolves every record: the first wins, ResolveAllRecipients fills the rest.
    Opened mine(*u.a, e);
    ASSERT_TRUE(mine.ok);
    EXPECT_EQ(mine.d.GetPeer(), u.b_in_a);
    // Unsealing stops at the first record that resolves, which already proves that A is the
    // sender. Record 1 therefore reads 0 until ResolveAllRecipients is called; code that needs the
    // whole list has to call it first.
    EXPECT_EQ(mine.d.GetResolvedContact(1), 0u);
    mine.d.ResolveAllRecipients();
    EXPECT_EQ(mine.d.GetResolvedContact(1), c_in_a);
    EXPECT_TRUE(mine.d.IsSentByMyself());

    // More than ten listed recipients, or none, are refused.
    uint64_t many[11];
    // Every entry is B, a recipient that Create accepts elsewhere, so no refusal below can come
    // from an unknown contact. The same array with a count of 0 covers the empty list.
    std::fill(many, many + 11, u.b_in_a);
    MrcMessageAssembler a(u.a->relay);
    EXPECT_FALSE(a.Create(many, 11, APP, ACTION));
    EXPECT_FALSE(a.Create(many, 0, APP, ACTION));
}

TEST(MrcSealing, AnAdditionalRecipientThatIsNoUserGetsAZeroRecord)
{
    RelayUsers u;
    const std::vector<uint8_t> e = ToBAndOneMore(u, u.a->greeting_receiver, "x"); // a special entry, no user
    ASSERT_EQ(Env(e)->GetRecipientCount(), 2u);
    // In a list the records start at byte 39 and take 62 bytes each, so record 1 covers bytes 101
    // to 162. The unusable recipient keeps its place as zeros: the count stays 2, and B's record 0
    // still opens.
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 39 + 62, e.begin() + 39 + 124), std::vector<uint8_t>(62, 0));
    EXPECT_TRUE(Opened(*u.b, e).ok);
}

TEST(MrcSealing, FirstContactOpensThroughTheRecordOrAnonymouslyThroughTheGreetingSecret)
{
    RelayUsers u;
    // C adds A one way: a first contact; A does not know C.
    uint64_t a_in_c = u.c->Add(*u.a, false);
    // The greeting is asked for because A has no entry for C: the public key inside it is the only
    // one A can check the signature with. The last part of this test leaves it out.
    const std::vector<uint8_t> e = Text(*u.c, a_in_c, "hi, I am Carol", MRC_PAYLOAD_GREETING);
    ASSERT_EQ(Env(e)->GetType(), uint32_t(MRC_ENVELOPE_FIRST_CONTACT));
    Opened a(*u.a, e);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.d.GetPeer(), 0u) << "anonymous";
    EXPECT_EQ(a.context.Contact, 0u);
    EXPECT_FALSE(a.d.IsSentByMyself());
    EXPECT_EQ(Content(a.d), "hi, I am Carol");
    // An anonymous sender has no peer number, so the greeting is the reader's only source for who
    // wrote: public key, data key and name are compared with C's real ones.
    ASSERT_NE(a.d.GetGreeting(), nullptr);
    EXPECT_EQ(std::memcmp(a.d.GetGreeting()->PublicKey, u.c->key.Bytes, 32), 0);
    EXPECT_EQ(std::memcmp(a.d.GetGreeting()->DataKey, u.c->data_key.Bytes, 32), 0);
    EXPECT_EQ(std::string(a.d.GetGreeting()->Name, a.d.GetGreeting()->GetNameLength()), "Carol");
    EXPECT_FALSE(Opened(*u.b, e).ok);
    Opened own(*u.c, e);
    ASSERT_TRUE(own.ok) << "the sender's own copy opens through the record";
    EXPECT_EQ(own.d.GetPeer(), a_in_c);
    EXPECT_TRUE(own.d.IsSentByMyself());
    // A first contact has two ways in: the record at 38 for a reader who knows the sender, the
    // greeting secret's point at 100 and the sealed key at 111 for one who does not. Each reader
    // checks its own way only; the other way's bytes are flipped in the other reader's turn.
    ExpectEveryFlipFails(*u.a, e, 0, {{38, 100}});

    // Once A knows C (any relationship), the record opens it with C as peer.
    uint64_t c_in_a = u.a->Add(*u.c, false);
    // The same bytes as before; only A's contact table has changed. The record is now tried with
    // success, so the peer is C instead of 0.
    Opened known(*u.a, e);
    ASSERT_TRUE(known.ok);
    EXPECT_EQ(known.d.GetPeer(), c_in_a);
    EXPECT_EQ(known.context.Contact, c_in_a);
    // The record is skipped because a damaged one falls back to the anonymous way, which the loop
    // below shows. The greeting's point (100 to 107) and the sealed key (111 to 190) are skipped
    // because this reader does not use them. Bytes 108 to 110 lie between and are still flipped.
    ExpectEveryFlipFails(*u.a, e, 0, {{38, 108}, {111, 191}});
    // A changed record no longer names C: the envelope then reads as the anonymous first contact
    // it also is, still signed by the greeting's key.
    for(size_t at : {38, 47, 52, 53, 99})
    {
        // The positions include both ends of the 62 byte record, 38 and 99, with three in between.
        // The envelope must still open, but with peer 0: a damaged record may cost the sender's
        // name, never put a wrong one in its place.
        std::vector<uint8_t> changed = e;
        changed[at] ^= 0xFF;
        Opened o(*u.a, changed);
        ASSERT_TRUE(o.ok) << at;
        EXPECT_EQ(o.d.GetPeer(), 0u) << at;
    }

    // Without the greeting the signature cannot be checked: it does not open.
    const std::vector<uint8_t> bare = Text(*u.c, a_in_c, "no greeting", 0);
    ASSERT_EQ(Env(bare)->GetType(), uint32_t(MRC_ENVELOPE_FIRST_CONTACT));
    EXPECT_FALSE(Opened(*u.a, bare).ok);
}

TEST(MrcSealing, ATinyGroupMessageCarriesTheGroupsDescription)
{
    RelayUsers u;
    const uint8_t id[16] = {0x61, 0x62};
    MrcRootSecretSeed group_seed = mrc_test::SeedOf(60);
    MrcKeyPair group_pair;
    ASSERT_TRUE(group_seed.DeriveSocialIdKeypair(group_pair));
    std::vector<PublicKey> keys = {u.a->key, u.b->key};
    // Members are addressed by their position in this array, so the owner index and b_at further
    // down are both worked out from the sorted order. Which of A and B comes first depends on
    // their keys.
    std::sort(keys.begin(), keys.end());
    MrcContactProfile profile;
    profile.Name = "Pair", profile.NameLength = 4, profile.Key = &group_pair.GetPublicKey(),
    profile.Geolocation = 9;
    MrcGroupInfo info;
    info.MemberCount = 2, info.OwnerIndex = uint8_t(keys[0] == u.a->key ? 0 : 1), info.Version = 3,
    info.GroupId = id;
    uint64_t group = u.a->Repo().CreateGroup(profile, info, keys.data(), nullptr, NetTimestamp::FromMs(64000),
                                             &group_seed);
    ASSERT_NE(group, 0u);

    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.Create(group, APP, ACTION));
    ASSERT_TRUE(a.SetContent(13, "to the group", 12));
    a.Finalize(0);
    const std::vector<uint8_t> e = Bytes(a);
    // The list holds B alone, yet the description inside still counts both members, as the checks
    // on the member list show.
    EXPECT_EQ(Env(e)->GetRecipientCount(), 1u) << "every member but the sender";

    Opened b(*u.b, e);
    ASSERT_TRUE(b.ok);
    const MrcAttachmentTinyGroupInfo* t = b.d.GetTinyGroupInfo();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::memcmp(t->GroupId, id, 16), 0);
    EXPECT_EQ(t->Fields, MrcAttachmentTinyGroupInfo::MEMBER_LIST | MrcAttachmentTinyGroupInfo::ALL_NAMES);
    EXPECT_EQ(t->Geolocation, 9);
    EXPECT_EQ(t->LastModified.GetMs(), 64000);
    ASSERT_NE(t->GetMemberList(), nullptr);
    EXPECT_EQ(t->GetMemberList()->Count, 2);
    EXPECT_EQ(t->GetMemberList()->Version, 3);
    EXPECT_EQ(std::memcmp(t->GetMemberList()->GroupKey, group_pair.GetPublicKey().Bytes, 32), 0);
    // B's position is looked up again from the sorted keys; with two members, A's is then 1 -
    // b_at.
    const uint32_t b_at = keys[0] == u.b->key ? 0 : 1;
    EXPECT_EQ(std::memcmp(t->GetMembers()[b_at].Key, u.b->key.Bytes, 32), 0);
    // The group was created from public keys alone, so B's data key and name have to come from
    // what A holds about its contact B.
    EXPECT_EQ(std::memcmp(t->GetMembers()[b_at].DataKey, u.b->data_key.Bytes, 32), 0);
    // The array has one slot per member, and the 2 passed below tells Disassemble how many it may
    // fill. The group's own name comes out separately.
    rt::String_Ref group_name, names[2];
    ASSERT_TRUE(t->GetNames()->Disassemble(group_name, names, 2));
    EXPECT_EQ(std::string(group_name.Begin(), group_name.GetLength()), "Pair");
    EXPECT_EQ(std::string(names[b_at].Begin(), names[b_at].GetLength()), "Bob");
    EXPECT_EQ(names[1 - b_at].GetLength(), 0u) << "the sender is no contact of its own";
    EXPECT_FALSE(Opened(*u.c, e).ok);
    Opened own(*u.a, e);
    ASSERT_TRUE(own.ok);
    EXPECT_TRUE(own.d.IsSentByMyself());
    EXPECT_NE(own.d.GetTinyGroupInfo(), nullptr);

    // A group that does not hold the user is refused.
    std::vector<PublicKey> others = {u.b->key, u.c->key};
    const uint8_t id2[16] = {0x63};
    info.GroupId = id2;
    MrcKeyPair other_pair;
    mrc_test::SeedOf(61).DeriveSocialIdKeypair(other_pair);
    profile.Key = &other_pair.GetPublicKey();
    // C becomes a contact of A first, so that both members of the group are known to A. What is
    // left to refuse is that A itself is not among them.
    u.a->Add(*u.c, true);
    uint64_t foreign =
        u.a->Repo().CreateGroup(profile, info, others.data(), nullptr, NetTimestamp::FromMs(1), nullptr);
    EXPECT_FALSE(a.Create(foreign, APP, ACTION));
}

// A and B hold a community entry with the same key and secret; C gets none and serves as the
// outsider. Each user has its own number for the entry, hence in_a and in_b.
struct CommunityFixture
{
    RelayUsers u;
    PublicKey key = {};
    uint8_t secret[32] = {};
    uint64_t in_a = 0, in_b = 0;
    CommunityFixture()
    {
        key.Bytes[0] = 0xC0, key.Bytes[5] = 0x11;
        for(uint32_t i = 0; i < 32; i++)
            secret[i] = uint8_t(0x80 + i);
        in_a = u.a->book->AddEntry(MRC_CONTACT_COMMUNITY, key, secret, "club");
        in_b = u.b->book->AddEntry(MRC_CONTACT_COMMUNITY, key, secret, "club");
        // The entries were added to the contact books directly. The relays are then told to update
        // their contact points, so that they work with the new entry.
        u.a->relay.UpdateContactPoints(true);
        u.b->relay.UpdateContactPoints(true);
    }
};

TEST(MrcSealing, ACommunityEnvelopeOpensInTheCommunitysSwarm)
{
    CommunityFixture f;
    RelayUsers& u = f.u;
    const std::vector<uint8_t> e = Text(*u.a, f.in_a, "to the club", MRC_PAYLOAD_GREETING);
    ASSERT_EQ(Env(e)->GetType(), uint32_t(MRC_ENVELOPE_COMMUNITY));
    // This envelope type is opened against the community the caller names, as if it had arrived in
    // that community's swarm. Without in_b the same bytes stay closed, as checked below.
    Opened b(*u.b, e, f.in_b);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.d.GetPeer(), f.in_b);
    EXPECT_FALSE(b.d.IsSentByMyself());
    ASSERT_NE(b.d.GetGreeting(), nullptr) << "a community envelope always carries its sender";
    // The contact test further down finds 69 bytes plus the name. At 66 bytes this greeting has no
    // room for a name, but it still carries the sender's public key.
    EXPECT_EQ(b.d.GetGreeting()->Size, 66);
    EXPECT_EQ(std::memcmp(b.d.GetGreeting()->PublicKey, u.a->key.Bytes, 32), 0);
    EXPECT_EQ(Content(b.d), "to the club");
    Opened a(*u.a, e, f.in_a);
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.d.IsSentByMyself());

    EXPECT_FALSE(Opened(*u.b, e).ok) << "no community named by the caller";
    // Naming some contact is not enough: C passes an entry that it does hold but that is not this
    // community.
    EXPECT_FALSE(Opened(*u.c, e, u.c->greeting_receiver).ok);
    ExpectEveryFlipFails(*u.b, e, f.in_b);
    // The greeting is prepared for a community but goes only with the options that ask for it;
    // without it the signature cannot be checked.
    EXPECT_FALSE(Opened(*u.b, Text(*u.a, f.in_a, "no greeting", 0), f.in_b).ok);
}

TEST(MrcSealing, ACommunityCastOpensForEveryMember)
{
    CommunityFixture f;
    RelayUsers& u = f.u;
    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.CreateCommunityCast(f.in_a, APP, ACTION));
    ASSERT_TRUE(a.SetContent(13, "cast", 4));
    EXPECT_NE(a.Finalize(MRC_PAYLOAD_GREETING) & MRC_WROTE_GREETING, 0u);
    const std::vector<uint8_t> e = Bytes(a);
    ASSERT_EQ(Env(e)->GetType(), uint32_t(MRC_ENVELOPE_BROADCAST));
    // Unlike the community envelope above, a cast is opened without naming a contact. The reader
    // finds the matching community among its own entries, and the context is filled in with it.
    Opened b(*u.b, e);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.d.GetPeer(), f.in_b);
    EXPECT_EQ(b.context.Contact, f.in_b);
    EXPECT_EQ(Content(b.d), "cast");
    EXPECT_FALSE(b.d.IsSentByMyself());
    Opened mine(*u.a, e);
    ASSERT_TRUE(mine.ok);
    EXPECT_TRUE(mine.d.IsSentByMyself());
    EXPECT_FALSE(Opened(*u.c, e).ok);
    ExpectEveryFlipFails(*u.b, e);
}

TEST(MrcSealing, AFollowerCastOpensForFollowersWithTheSendersKey)
{
    RelayUsers u;
    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.CreateFollowerCast(APP, ACTION));
    ASSERT_TRUE(a.SetContent(13, "to my followers", 15));
    // No greeting is asked for, so the cast does not bring the sender's key along. Readers use the
    // key in their own contact entry for A.
    a.Finalize(0);
    const std::vector<uint8_t> e = Bytes(a);
    ASSERT_EQ(Env(e)->GetType(), uint32_t(MRC_ENVELOPE_BROADCAST));
    EXPECT_FALSE(Opened(*u.b, e).ok) << "B does not follow A yet";

    // Followers: a mutual contact whose profile says it publishes. C follows A from a contact of
    // its own, with nothing but A's public key.
    auto follow = [&](RelayUser& reader, uint64_t a_there)
    {
        // Following is expressed through the stored profile: A's profile with SocialPreference set
        // replaces the one the reader had. The contact points are updated after that, and only
        // then does the envelope refused above open.
        MrcContactProfile p = u.a->Profile();
        p.SocialPreference = 1;
        reader.Repo().SetProfile(a_there, p, NetTimestamp{});
        reader.relay.UpdateContactPoints(true);
    };
    follow(*u.b, u.a_in_b);
    uint64_t a_in_c = u.c->Add(*u.a, true);
    follow(*u.c, a_in_c);
    for(RelayUser* reader : {u.b.get(), u.c.get()})
    {
        Opened o(*reader, e);
        ASSERT_TRUE(o.ok) << reader->name;
        EXPECT_EQ(Content(o.d), "to my followers");
        EXPECT_FALSE(o.d.IsSentByMyself());
    }
    EXPECT_EQ(Opened(*u.c, e).d.GetPeer(), a_in_c);
    ExpectEveryFlipFails(*u.b, e);
    // The sender reads its own cast once its own profile says it publishes.
    EXPECT_FALSE(Opened(*u.a, e).ok);
    // The sender is treated like any follower, through its own entry Me(). That is why the peer is
    // A itself here and not 0.
    MrcContactProfile mine = u.a->Profile();
    mine.SocialPreference = 1;
    u.a->Repo().SetProfile(u.a->Me(), mine, NetTimestamp{});
    u.a->relay.UpdateContactPoints(true);
    Opened own(*u.a, e);
    ASSERT_TRUE(own.ok);
    EXPECT_EQ(own.d.GetPeer(), u.a->Me());
    EXPECT_TRUE(own.d.IsSentByMyself());
}

TEST(MrcSealing, TextIsStoredAsUtf16WhenShorterAndArrivesAsUtf8)
{
    RelayUsers u;
    auto repeat = [](const std::string& s, int n)
    {
        std::string out;
        for(int i = 0; i < n; i++)
            out += s;
        return out;
    };
    // For accepted texts as_utf16 says whether the stored form is expected to be shorter. Ten
    // three-byte characters and one four-byte one take 34 bytes as UTF-8 and 20 + 4 = 24 as
    // UTF-16, so they convert; a hundred four-byte ones take 400 either way and stay.
    struct Case
    {
        std::string text;
        uint8_t type;
        bool accepted;
        bool as_utf16;
    } cases[] = {
        {repeat("\xE4\xB8\xAD", 666), 13, true, true},    // 1998 bytes, 1332 as UTF-16
        {repeat("\xE4\xB8\xAD", 999), 13, true, true},    // 2997 bytes, 1998 as UTF-16, 2997 back
        {repeat("\xE4\xB8\xAD", 1000), 13, false, false}, // 2000 units too many, 3000 bytes too long
        {"0123456789", 13, true, false},
        {"\xE4\xB8\xAD\x41", 13, true, false},                             // 4 bytes: never converted
        {repeat("\xE4\xB8\xAD", 10) + "\xF0\x9D\x84\x9E", 13, true, true}, // a pair of units
        {repeat("\xF0\x9D\x84\x9E", 100), 13, true, false},                // pairs are no shorter
        {std::string(2000, 'x'), 7, true, false},
        {std::string(2001, 'x'), 7, false, false},
        {std::string(4001, 'x'), 13, false, false},
    };
    for(const Case& c : cases)
    {
        MrcMessageAssembler a(u.a->relay);
        ASSERT_TRUE(a.Create(u.b_in_a, APP, ACTION));
        ASSERT_EQ(a.SetContent(c.type, c.text.data(), uint32_t(c.text.size())), c.accepted) << c.text.size();
        if(!c.accepted)
            continue;
        a.Finalize(0);
        const std::vector<uint8_t> e = Bytes(a);
        // The content payload starts with one byte for the type, which is taken off to get the
        // stored text length. For 666 characters that leaves 1332, less than the 1998 bytes put
        // in, which shows the conversion.
        const uint32_t stored = Env(e)->GetPayload(0)->GetDataLength() - 1;
        EXPECT_EQ(stored < c.text.size(), c.as_utf16) << c.text.size();
        Opened b(*u.b, e);
        ASSERT_TRUE(b.ok) << c.text.size();
        // The type comes back as it was set, even for text that was stored as UTF-16: the
        // conversion does not show to the reader.
        EXPECT_EQ(b.d.GetContentType(), c.type);
        EXPECT_EQ(Content(b.d), c.text) << c.text.size();
    }
    // No data: no content, but a length without bytes is refused.
    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.Create(u.b_in_a, APP, ACTION));
    EXPECT_TRUE(a.SetContent(13, nullptr, 0));
    EXPECT_FALSE(a.SetContent(13, nullptr, 10));
}

TEST(MrcSealing, OptionsAndTheBudgetDecideTheOptionalParts)
{
    RelayUsers u;
    DhtAddress device;
    device.RandomFromSeed(77);
    // The access points payload begins with the device id, so a known one is set here to compare
    // with at the end.
    u.a->relay.SetDeviceId(device);
    struct Case
    {
        uint32_t options;
        uint32_t content;     // bytes
        uint32_t observatory; // bytes
        uint32_t written;     // result bits beyond the content
    } cases[] = {
        {0, 4, 0, 0},
        {MRC_PAYLOAD_GREETING, 4, 0, MRC_WROTE_GREETING},
        {MRC_PAYLOAD_GREETING_IF_FITS, 4, 0, MRC_WROTE_GREETING},
        {MRC_PAYLOAD_ACCESS_POINTS, 4, 0, MRC_WROTE_ACCESS_POINTS},
        {MRC_PAYLOAD_ACCESS_POINTS_IF_FITS, 4, 0, MRC_WROTE_ACCESS_POINTS},
        {MRC_PAYLOAD_GREETING | MRC_PAYLOAD_ACCESS_POINTS, 4, 0,
         MRC_WROTE_GREETING | MRC_WROTE_ACCESS_POINTS},
        // An observatory record within the budget goes; one past it only with 0x8.
        {0, 4, 2000, MRC_WROTE_OBSERVATORY},
        {0, 2000, 2000, 0},
        {MRC_PAYLOAD_OBSERVATORY_ALWAYS, 2000, 2000, MRC_WROTE_OBSERVATORY},
        // 0x8 takes its length from the optional parts' budget: what would only go if it fits goes
        // no more, what is asked for goes whatever the budget.
        {MRC_PAYLOAD_OBSERVATORY_ALWAYS | MRC_PAYLOAD_GREETING_IF_FITS | MRC_PAYLOAD_ACCESS_POINTS_IF_FITS, 4,
         2000, MRC_WROTE_OBSERVATORY | MRC_WROTE_GREETING | MRC_WROTE_ACCESS_POINTS},
        {MRC_PAYLOAD_OBSERVATORY_ALWAYS | MRC_PAYLOAD_GREETING_IF_FITS | MRC_PAYLOAD_ACCESS_POINTS_IF_FITS,
         2000, 2000, MRC_WROTE_OBSERVATORY},
        {MRC_PAYLOAD_OBSERVATORY_ALWAYS | MRC_PAYLOAD_GREETING | MRC_PAYLOAD_ACCESS_POINTS, 2000, 2000,
         MRC_WROTE_OBSERVATORY | MRC_WROTE_GREETING | MRC_WROTE_ACCESS_POINTS},
    };
    for(const Case& c : cases)
    {
        // Filled with a fixed byte to compare after opening. A length of 0 means that
        // SetObservatoryData is not called at all.
        std::vector<uint8_t> observatory(c.observatory, 0x0B);
        MrcMessageAssembler a(u.a->relay);
        ASSERT_TRUE(a.Create(u.b_in_a, APP, ACTION));
        const std::string content(c.content, 'o');
        // Type 7 is stored as given, so the length in the table is the length that counts against
        // the budget. With 4 bytes of content a 2000 byte observatory record still goes; with 2000
        // bytes of content the same record is left out unless 0x8 is set.
        ASSERT_TRUE(a.SetContent(7, content.data(), c.content));
        if(c.observatory)
            a.SetObservatoryData(observatory.data(), c.observatory);
        // Compared for equality, so a part written without being expected fails as much as a
        // missing one.
        EXPECT_EQ(a.Finalize(c.options), MRC_WROTE_CONTENT | c.written)
            << std::hex << c.options << " " << c.observatory;
        const std::vector<uint8_t> e = Bytes(a);
        // The attachments payload follows the options, not the result: with 0x8 alone it is there
        // although neither a greeting nor access points were written. Its presence says nothing
        // about what is inside.
        EXPECT_EQ(Env(e)->GetPayload(MrcCipherPayload::ATTACHMENTS) != nullptr, c.options != 0);
        Opened b(*u.b, e);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.d.GetGreeting() != nullptr, (c.written & MRC_WROTE_GREETING) != 0);
        EXPECT_EQ(b.d.GetAccessPoints() != nullptr, (c.written & MRC_WROTE_ACCESS_POINTS) != 0);
        if(const MrcCipherPayload* o = b.d.GetPayload(MrcCipherPayload::OBSERVATORY))
            EXPECT_EQ(std::vector<uint8_t>(o->GetData(), o->GetData() + o->GetDataLength()), observatory);
        else
            EXPECT_FALSE(c.written & MRC_WROTE_OBSERVATORY);
        if(const MrcAttachmentGreeting* g = b.d.GetGreeting())
        {
            // 69 bytes come before the name and "Alice" adds 5, so the size is 74. The name has no
            // terminator to rely on; its length comes from GetNameLength.
            EXPECT_EQ(g->Size, 69 + 5);
            EXPECT_EQ(std::string(g->Name, g->GetNameLength()), "Alice");
            EXPECT_EQ(g->Gender, 2);
            EXPECT_EQ(g->Geolocation, 7);
            EXPECT_EQ(std::memcmp(g->DataKey, u.a->data_key.Bytes, 32), 0);
        }
        if(const uint8_t* ap = b.d.GetAccessPoints())
        {
            EXPECT_EQ(std::memcmp(ap, device.Bytes, 20), 0);
            rt::String text;
            NodeAccessPoints points = {};
            // The access points follow the 20 byte device id and vary in length, so GetSize is
            // read from the bytes themselves and only that much is copied. The rest of the struct
            // stays zero.
            std::memcpy(points.Bytes, ap + 20, reinterpret_cast<const NodeAccessPoints*>(ap + 20)->GetSize());
            points.ToString(text);
            EXPECT_NE(std::string(text.Begin(), text.GetLength()).find("10.0.0.1:7000"), std::string::npos);
        }
    }
}

TEST(MrcSealing, MediaOffloadsTravelPlainWithTheirKeysSealed)
{
    RelayUsers u;
    // Offloads are stamped in whole minutes while the relay's clock counts milliseconds. The
    // division rounds down, so this stamp is not later than the envelope.
    const int64_t now_minutes = u.a->relay.GetTime() / 60000;
    auto offload = [&](uint8_t id, int64_t minute)
    {
        MrcMediaOffload o = {};
        // The id goes into the first byte of the hash, which makes offloads with different ids
        // different blobs. The size of 32 is above the padding of 5, as a valid offload needs.
        o.gdp_hash.Bytes[0] = id;
        o.size = 32, o.padding = 5, o.DTL = 3, o.minute_stamp = uint32_t(minute), o.content_type = 9;
        return o;
    };
    HashValue key1 = {}, key2 = {};
    key1.Bytes[0] = 0xA1, key2.Bytes[0] = 0xA2;
    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.Create(u.b_in_a, APP, ACTION));
    ASSERT_TRUE(a.SetContent(13, "photo", 5));
    EXPECT_EQ(a.AddMediaOffloaded(offload(1, now_minutes), key1), 0);
    EXPECT_EQ(a.AddMediaOffloaded(offload(2, now_minutes), key2), 1);
    // Adding a blob again returns the index it already has, and the key of the first call stays:
    // key2 is passed here, but the reader later finds 0xA1 for entry 0.
    EXPECT_EQ(a.AddMediaOffloaded(offload(1, now_minutes), key2), 0) << "the same blob is listed once";
    EXPECT_EQ(a.Finalize(0), MRC_WROTE_CONTENT | MRC_WROTE_MEDIA_OFFLOADS);
    std::vector<uint8_t> e = Bytes(a);
    const MrcCipherPayload* plain = Env(e)->GetPayload(MrcCipherPayload::MEDIA_OFFLOADS);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->IsEncrypted()) << "relays read the offloads";
    // One leading byte and 52 bytes for each offload: 105 bytes for two.
    EXPECT_EQ(plain->GetDataLength(), 1u + 2 * 52);

    Opened b(*u.b, e);
    ASSERT_TRUE(b.ok);
    uint32_t count;
    const MrcMediaOffload* list = b.d.GetMediaOffloads(count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[1].gdp_hash.Bytes[0], 2);
    const uint8_t* hashes = b.d.GetMediaHashList();
    ASSERT_NE(hashes, nullptr);
    // The sealed list is a count byte followed by 32 byte keys in the order of the offloads, so
    // key i starts at 1 + 32 * i: byte 1 for the first, byte 33 for the second.
    EXPECT_EQ(hashes[0], 2);
    EXPECT_EQ(hashes[1], 0xA1);
    EXPECT_EQ(hashes[1 + 32], 0xA2);

    // Offloads stamped after the envelope, or no bigger than their padding, fail the message.
    for(const MrcMediaOffload& bad : {offload(3, now_minutes + 2), [&]
                                      {
                                          MrcMediaOffload o = offload(4, now_minutes);
                                          o.size = o.padding;
                                          return o;
                                      }()})
    {
        // The stamp two minutes ahead stays later than the envelope even if the clock passes into
        // the next minute while the test runs. These messages have no content, but that is not why
        // they fail: the full one below has none either and opens.
        MrcMessageAssembler m(u.a->relay);
        ASSERT_TRUE(m.Create(u.b_in_a, APP, ACTION));
        m.AddMediaOffloaded(bad, key1);
        m.Finalize(0);
        EXPECT_FALSE(Opened(*u.b, Bytes(m)).ok);
    }

    // 39 offloads fill the record; a 40th is refused.
    MrcMessageAssembler full(u.a->relay);
    ASSERT_TRUE(full.Create(u.b_in_a, APP, ACTION));
    for(uint8_t i = 0; i < 39; i++)
        EXPECT_EQ(full.AddMediaOffloaded(offload(uint8_t(10 + i), now_minutes), key1), i);
    // The ids so far run from 10 to 48, so 100 is a new blob and cannot be answered with an
    // existing index. The refusal leaves the 39 entries as they are, and the message still seals
    // and opens.
    EXPECT_EQ(full.AddMediaOffloaded(offload(100, now_minutes), key1),
              MrcMessageAssembler::MEDIA_OFFLOADS_FULL);
    full.Finalize(0);
    Opened all(*u.b, Bytes(full));
    ASSERT_TRUE(all.ok);
    ASSERT_NE(all.d.GetMediaHashList(), nullptr);
    EXPECT_EQ(all.d.GetMediaHashList()[0], 39);
}
} // namespace
