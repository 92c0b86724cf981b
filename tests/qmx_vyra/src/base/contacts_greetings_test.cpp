// People added by links, greetings, addresses and communities: the connect link's window, the
// answers for bad, expired and own links, what a greeting of each length tells, the notice each
// case sends as the peer receives it through the relay's real sealing, profiles read into records
// and display names.
#include "qmx_vyra/src/base/contacts.h"

#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/contact_greeting.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/book_relay_user.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace osn;
using vyra_testing::BookRelayUser;
using vyra_testing::FakeSocialNode;
using vyra_testing::TestUser;

namespace
{
// Signs one user in on a fake node, without a relay. It suits the tests that look at records and
// answers; those that follow a notice to its receiver use BookRelayUser instead.
struct Book
{
    // The node comes first so that it is built before the book that refers to it and destroyed
    // after it.
    FakeSocialNode node;
    Contacts book{node};

    explicit Book(uint8_t user = 1) : node(user) { EXPECT_TRUE(book.Init(false, 0)); }
    ~Book()
    {
        // Closing the book first puts the records it retires into the bin, which the flush then
        // empties while the node still exists.
        book.Term();
        os::_details::GarbageBin().Flush();
    }
    // The cast is unchecked, so the handle must belong to a person. A null from an unknown handle
    // passes through as null.
    const ContactUser* Person(osn_contact handle)
    {
        return static_cast<const ContactUser*>(book.GetContact(handle));
    }
    // Collects the distinct secrets of the greeting anchors with a handle of 0 or more. Being a
    // set, it counts secrets and not records, which is how the tests see whether a new link reused
    // an anchor.
    std::set<std::string> AnchorSecrets()
    {
        std::set<std::string> out;
        Contacts::Snapshot snapshot(book.GetList());
        for(const auto& [handle, record] : snapshot->ByHandle)
            if(record && record->GetKind() == CONTACT_GREETING_ANCHOR && handle >= 0)
                out.insert(std::string(reinterpret_cast<const char*>(record->Secret), 32));
        return out;
    }
};

std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

// Builds a greeting for a numbered test user. The size is passed apart from the name so that a
// test can make them disagree; a greeting that fits its name has size 69 plus the name's length,
// so \"bob\" needs 72. The copy is cut to the name field.
jxq::MrcAttachmentGreeting GreetingOf(uint8_t user, const std::string& name, uint8_t size)
{
    jxq::MrcAttachmentGreeting greeting = {};
    std::memcpy(greeting.PublicKey, TestUser(user).Address().Bytes, 32);
    std::memset(greeting.DataKey, user, 32);
    greeting.Size = size;
    greeting.Gender = 2;
    greeting.Geolocation = 77;
    std::memcpy(greeting.Name, name.data(), std::min<size_t>(name.size(), sizeof(greeting.Name)));
    return greeting;
}

std::string LinkOf(Contacts& book, unsigned lifetime)
{
    rt::String link;
    EXPECT_TRUE(book.CreateUserConnectLink(link, lifetime));
    return std::string(link.Begin(), link.GetLength());
}

// Refers to the string without copying it. A temporary passed to it lives until the end of the
// full expression, which is long enough for the calls below but not for storing the result.
rt::String_Ref Ref(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }
} // namespace

TEST(AddingUsers, TheConnectLinkReusesAnAnchorWithinItsWindow)
{
    Book b;
    const std::string first = LinkOf(b.book, 3600);
    b.node.network_time += 300'000; // five minutes on: 3300 s of 3600 remain
    const std::string again = LinkOf(b.book, 3600);
    QRLinks::Greeting one, two;
    ASSERT_TRUE(QRLinks::ParseGreeting(Ref(first), one));
    ASSERT_TRUE(QRLinks::ParseGreeting(Ref(again), two));
    EXPECT_EQ(0, std::memcmp(one.Secret, two.Secret, 32));
    // The expiry is in seconds and the clock in milliseconds. Taking back the five minutes gives
    // the time of the first link, to which the 3600 seconds are added: a reused anchor keeps its
    // first expiry.
    EXPECT_EQ(uint32_t(one.Expiry), uint32_t((b.node.network_time - 300'000 + 3'600'000) / 1000));
    EXPECT_EQ(b.AnchorSecrets().size(), 1u);
    // The link carries the user's greeting, type byte 16.
    EXPECT_EQ(0, std::memcmp(one.Attachment.PublicKey, b.node.GetMyAddress().Bytes, 32));
    EXPECT_EQ(int(one.Attachment.SocialPreference), 16);
    EXPECT_EQ(std::string(one.Attachment.Name, one.Attachment.GetNameLength()), "tester");

    (void)LinkOf(b.book, 60);
    // The existing anchor still has 3300 seconds left, but a link asked for 60 seconds does not
    // use it, so a second secret appears.
    EXPECT_EQ(b.AnchorSecrets().size(), 2u);

    // Init was not called on this book, so there is no signed-in user to make a link for.
    FakeSocialNode node;
    Contacts signed_out(node);
    rt::String link;
    EXPECT_FALSE(signed_out.CreateUserConnectLink(link, 60));
}

TEST(AddingUsers, LinksAnswerTheHandleOnceAndRefuseBadExpiredAndOwnLinks)
{
    Book alice(1), bob(2);
    const std::string link = LinkOf(bob.book, 3600);
    const osn_contact handle = alice.book.AddUserByLink(Ref(link), {});
    ASSERT_GE(handle, CONTACT_FIRST_DRAWN);
    const ContactUser* person = alice.Person(handle);
    EXPECT_TRUE(person->HasAddress(bob.node.GetMyAddress()));
    EXPECT_EQ(Text(person->GetName()), "tester");
    // A person added by a link starts at 0x0002, while one added by a greeting starts at 0x0003.
    EXPECT_EQ(person->GetRelationship(), 0x0002);
    EXPECT_EQ(int64_t(person->Added), alice.node.network_time.load());
    QRLinks::Greeting record;
    ASSERT_TRUE(QRLinks::ParseGreeting(Ref(link), record));
    // The secret from the link is stored with the person. It is what tells a repeated link from a
    // new one below.
    EXPECT_EQ(0, std::memcmp(person->GreetingSecret, record.Secret, 32));

    // Again: the same handle, nothing saved; a link of another secret is saved.
    const int64_t revision = alice.book.GetRevision();
    EXPECT_EQ(alice.book.AddUserByLink(Ref(link), {}), handle);
    EXPECT_EQ(alice.book.GetRevision(), revision);
    // Bob already has an anchor for 3600 seconds. Asking for 60 makes him create another, which
    // gives the link its new secret.
    EXPECT_EQ(alice.book.AddUserByLink(Ref(LinkOf(bob.book, 60)), {}), handle);
    EXPECT_GT(alice.book.GetRevision(), revision);

    EXPECT_EQ(alice.book.AddUserByLink("[[quor.greeting:AAAA]]", {}), -1000);
    // One's own link is well formed, yet gets the same answer as an unreadable one.
    EXPECT_EQ(alice.book.AddUserByLink(Ref(LinkOf(alice.book, 3600)), {}), -1000);
    // The clock is set to the very second of expiry, which already counts as expired. The answer
    // has its own code, -999, and comes although bob is in the book by now and this link worked
    // before.
    alice.node.network_time = int64_t(record.Expiry) * 1000;
    EXPECT_EQ(alice.book.AddUserByLink(Ref(link), {}), -999);
}

TEST(AddingUsers, WhatAGreetingOfEachLengthTells)
{
    // Longer than the name field, so that the last row has a full field with no closing zero byte.
    const std::string long_name(80, 'n');
    // The size decides how much is read. At 66 gender and location are ignored although the
    // greeting holds 2 and 77, from 67 on they count, and the name gets what is past 69: 72 leaves
    // three letters. At 200 that would be 131, so the field's 64 bytes are the limit.
    struct Case
    {
        const char* what;
        uint8_t size;
        std::string name;
        std::string expected_name;
        int gender, location;
    } cases[] = {
        {"named", 72, "bob", "bob", 2, 77},
        {"size 69: an empty name", 69, "bob", "", 2, 77},
        {"size 67: location and gender", 67, "bob", "", 2, 77},
        {"size 66: nothing but keys", 66, "bob", "", 0, 0},
        // A size byte past the name field reads no further than its 64 bytes.
        {"size beyond the name field", 200, long_name, long_name.substr(0, 64), 2, 77},
    };
    for(const Case& c : cases)
    {
        // A fresh book for each row, because the rows describe the same user, who would otherwise
        // be known from the row before.
        Book b;
        const osn_contact handle = b.book.AddUserByGreeting(GreetingOf(5, c.name, c.size));
        const ContactUser* person = b.Person(handle);
        ASSERT_NE(person, nullptr) << c.what;
        EXPECT_EQ(Text(person->GetName()), c.expected_name) << c.what;
        EXPECT_EQ(int(person->Info.gender), c.gender) << c.what;
        EXPECT_EQ(int(person->Info.location), c.location) << c.what;
        EXPECT_EQ(person->GetRelationship(), 0x0003) << c.what;
        // The data key is taken over at each tested size, even where gender and name are not. The
        // size of 65 given here has no effect, as just the key is compared.
        EXPECT_EQ(0, std::memcmp(person->DataKey, GreetingOf(5, "", 65).DataKey, 32)) << c.what;
    }
    Book b;
    jxq::MrcAttachmentGreeting own = GreetingOf(1, "me", 71);
    EXPECT_EQ(b.book.AddUserByGreeting(own), -1000);
    // Inserting hands the record over to the book, so the test does not free it. The greeting of
    // user 6 is then refused, because that address is already held by a group and cannot become a
    // person.
    const osn_contact group = b.book._InsertContact(vyra_testing::MakeGroup(b.node, 6, {1, 2}))->Handle;
    EXPECT_GE(group, CONTACT_FIRST_DRAWN);
    EXPECT_EQ(b.book.AddUserByGreeting(GreetingOf(6, "a group", 75)), -1000);
}

TEST(AddingUsers, AProfileFromTheStoreWinsOverTheGreeting)
{
    Book b;
    const TestUser carol(7);
    jxq::MrcAttachmentGreeting greeting = GreetingOf(7, "from greeting", 82);
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, greeting.DataKey, 32);
    // Published before the person is added, because adding is what reads the store. The slot, data
    // key and address must match those of the greeting for the profile to be found.
    b.node.records->Publish(1, data_key, carol.Address().Bytes, R"({"name":"Carol","gender":1,"v":"2"})", 42);
    const ContactUser* person = b.Person(b.book.AddUserByGreeting(greeting));
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(Text(person->GetName()), "Carol");
    // The greeting says 2 and the profile 1, so this shows which source was used. The 42 given
    // when publishing ends up as the record's modified time.
    EXPECT_EQ(int(person->Info.gender), 1);
    EXPECT_EQ(person->GetModified(), 42);
}

// Every notice through the relay's real sealing, read by the peer's disassembler.
struct Notices : ::testing::Test
{
    // Two complete users, each with an own book and relay. Envelopes are carried between them by
    // hand, so nothing arrives until a test passes it on.
    BookRelayUser alice{1}, bob{2};

    // A compound's payload starts with a content item whose own payload is the text; just that
    // first item is read. Another kind gives a fixed phrase, so a wrong message fails the
    // comparison with a readable result instead of reading foreign bytes.
    static std::string TextOfCompound(const osn_message& message)
    {
        if(message.content.kind != osne_mime_compound)
            return "not a compound";
        const auto* item = reinterpret_cast<const osn_content*>(message.content.Payload());
        return std::string(reinterpret_cast<const char*>(item->Payload()), item->length);
    }
};

TEST_F(Notices, ALinkWithATextReachesItsOwnerAsAStrangerWhoGreetsBack)
{
    rt::String link;
    ASSERT_TRUE(bob.book.CreateUserConnectLink(link, 3600));
    // Runs after the link is made, so that bob's relay knows the new anchor before the notice for
    // it arrives.
    bob.relay.UpdateContactPoints(true);
    const osn_contact bob_in_alice = alice.book.AddUserByLink(link, "hi bob, it's alice");
    ASSERT_GE(bob_in_alice, CONTACT_FIRST_DRAWN);
    const std::string envelope = alice.TakeSent();
    ASSERT_FALSE(envelope.empty());

    const osn_message* message = bob.Receive(envelope);
    ASSERT_NE(message, nullptr);
    // The sender is -2 because alice is not in bob's book yet. Once both know each other, the
    // reply further down carries a real handle.
    EXPECT_EQ(osn_contact(message->sender), -2);
    EXPECT_EQ(int(message->app), 1);
    // The action tells how the sender found the receiver: 0x2001 by a link, 0x2005 by an address
    // and 0x2004 through a community. The greeting back is 0x2002.
    EXPECT_EQ(int(message->action), 0x2001);
    EXPECT_EQ(TextOfCompound(*message), "hi bob, it's alice");
    const uint8_t* greeting_bytes = message->greeting;
    ASSERT_NE(greeting_bytes, nullptr);
    const auto* greeting = reinterpret_cast<const jxq::MrcAttachmentGreeting*>(greeting_bytes);
    // The notice carries alice's own greeting, which is all bob needs to add her in turn.
    EXPECT_EQ(0, std::memcmp(greeting->PublicKey, alice.social.GetMyAddress().Bytes, 32));

    // Bob takes the greeting: alice becomes his contact, who hears 0x2002 from him by name.
    const osn_contact alice_in_bob = bob.book.AddUserByGreeting(*greeting);
    ASSERT_GE(alice_in_bob, CONTACT_FIRST_DRAWN);
    EXPECT_EQ(bob.book.GetContact(alice_in_bob)->IsContact(), true);
    EXPECT_EQ(static_cast<const Contact*>(bob.book.GetContact(alice_in_bob))->GetRelationship(), 0x0003);
    // Alice's relay is refreshed after bob entered her book, so that it can match the reply to
    // him.
    alice.relay.UpdateContactPoints(true);
    const std::string back = bob.TakeSent();
    ASSERT_FALSE(back.empty());
    const osn_message* reply = alice.Receive(back, 2);
    ASSERT_NE(reply, nullptr);
    // The sender is now the handle alice got when she added bob, so the reply was matched to the
    // existing contact.
    EXPECT_EQ(osn_contact(reply->sender), bob_in_alice);
    EXPECT_EQ(int(reply->action), 0x2002);
    // The greeting back has no text, hence no content.
    EXPECT_EQ(int(reply->content.kind), int(osne_mime_null));
}

TEST_F(Notices, AnAddressReachesTheAnonymousLinkAndACommunityItsMembers)
{
    // The profile is set before the relay is refreshed, so that the refresh sees the flag.
    bob.book.SetMyProfile(R"({"flag":32})");
    bob.relay.UpdateContactPoints(true);
    jxq::PublicKey bob_key, bob_data;
    // The address and the public data key are all that alice is given here; there is no link and
    // no shared secret.
    std::memcpy(bob_key.Bytes, bob.social.GetMyAddress().Bytes, 32);
    bob_data = bob.social.GetDataKey(DATA_KEY_PUBLIC_DATA);
    ASSERT_GE(alice.book.AddUserByAddress(bob_key, bob_data, "found your address"), CONTACT_FIRST_DRAWN);
    const osn_message* message = bob.Receive(alice.TakeSent());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(osn_contact(message->sender), -2);
    EXPECT_EQ(int(message->action), 0x2005);
    EXPECT_EQ(TextOfCompound(*message), "found your address");

    // Carol meets bob in a community both know, whose shared secret carries her greeting.
    BookRelayUser carol(3);
    // Gives both users a record of the same community with the same secret, as if both had joined
    // it. The secret is filled in before the insert, which takes the record over.
    auto community = [](BookRelayUser& user)
    {
        ContactCommunity* record = vyra_testing::MakeCommunity(user.social, 40, false, false);
        std::memset(record->CommunitySecret, 0x5C, 32);
        return static_cast<const ContactCommunity*>(user.book._InsertContact(record));
    };
    const ContactCommunity* in_bob = community(bob);
    const ContactCommunity* in_carol = community(carol);
    // A second refresh, because the community entered bob's book after the first one.
    bob.relay.UpdateContactPoints(true);
    jxq::MrcAttachmentGreeting bob_greeting;
    // Made from bob's own record, just as carol would have met it in the community.
    FillGreeting(*static_cast<const Contact*>(bob.book.GetContact(CONTACT_MYSELF)), 16, bob_greeting);
    ASSERT_GE(carol.book.AddUserByCommunityIdentity(in_carol, bob_greeting, "met you in the community"),
              CONTACT_FIRST_DRAWN);
    const osn_message* through = bob.Receive(carol.TakeSent(), 3);
    ASSERT_NE(through, nullptr);
    EXPECT_EQ(osn_contact(through->sender), -2);
    EXPECT_EQ(int(through->action), 0x2004);
    const std::string text = "met you in the community";
    ASSERT_EQ(int(through->content.kind), 1);
    // This notice has a plain layout instead of a compound: 32 bytes of community address, 2 bytes
    // of text length, then the text. With its 24 characters the content is 58 bytes long.
    ASSERT_EQ(uint32_t(through->content.length), 34 + text.size());
    const uint8_t* payload = through->content.Payload();
    EXPECT_EQ(0, std::memcmp(payload, in_bob->Address, 32));
    // The length is stored low byte first: 24 is the bytes 24 and 0.
    EXPECT_EQ(payload[32] | payload[33] << 8, int(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload + 34), text.size()), text);
    // Without a text nothing is sent.
    ASSERT_GE(carol.book.AddUserByAddress(bob_key, bob_data, {}), CONTACT_FIRST_DRAWN);
    // The notice about the community was already taken out, so anything found here would come from
    // the call just above.
    EXPECT_TRUE(carol.sent.empty());
}

TEST(ContactProfiles, ReadingAProfileIntoARecord)
{
    // The record starts as \"person\" with location 5 and flag 0x0200. A missing name or location
    // keeps the old value, while a location of 40000 becomes 0. The last row also shows that text
    // before the opening brace is skipped.
    struct Case
    {
        const char* json;
        // Matters where the profile names no gender: a stored 3 is kept, but a stored -1 becomes
        // 0. A gender of 5 in the profile is not taken and gives 0 as well.
        int gender_before;
        std::string name;
        int gender, location;
        // The low byte comes from the profile and the high byte 0x02 is kept. Without \"v\", or
        // with an empty one, 0x18 is added: flag 3 gives 0x1B and flag 2 gives 0x1A. With \"v\"
        // set to \"1\", flag 1 stays 0x01.
        osn_social_flag flag;
        // The expected return value, which reports a change of the lowest flag bit alone. In the
        // second row the flag goes from 0x0200 to 0x0218 and the answer is still false.
        bool bit0_changed;
    } cases[] = {
        {R"({"name":"A\u0042","gender":1,"location":9,"flag":1,"v":"1"})", 0, "AB", 1, 9, 0x0201, true},
        {R"({"gender":5,"location":40000})", 2, "person", 0, 0, 0x0218, false},
        {R"({"flag":3})", -1, "person", 0, 5, 0x021B, true},
        {R"(junk {"location":32764,"flag":2,"v":""})", 3, "person", 3, 32764, 0x021A, false},
    };
    for(const Case& c : cases)
    {
        Book b;
        // This record is not inserted into the book, so it stays the test's own and is freed at
        // the end of the loop.
        ContactUser* person = vyra_testing::MakePerson(b.node, 5);
        person->Info.gender = int8_t(c.gender_before);
        person->Info.location = 5;
        // A bit in the high byte, to show that reading a profile leaves that byte alone.
        person->SetSocialFlag(0x0200);
        EXPECT_EQ(b.book._CopyContactProfileFromJson(person, c.json), c.bit0_changed) << c.json;
        EXPECT_EQ(Text(person->GetName()), c.name) << c.json;
        EXPECT_EQ(int(person->Info.gender), c.gender) << c.json;
        EXPECT_EQ(int(person->Info.location), c.location) << c.json;
        EXPECT_EQ(person->GetSocialFlag(), c.flag) << c.json;
        Contact::Free(person);
    }
}

TEST(ContactProfiles, WhetherAProfileDiffers)
{
    Book b;
    ContactUser* person = vyra_testing::MakePerson(b.node, 5);
    // Fills the name to its 64 bytes, so that a longer name in a profile differs just in what
    // would be cut off.
    const std::string name64(64, 'x');
    person->SetName(name64);
    person->Info.gender = 1;
    person->Info.location = 7;
    // The low byte 0x19 is 25, the flag in the first row. The high byte 0x01 has no counterpart in
    // the profiles and must not count as a difference.
    person->SetSocialFlag(0x0119);
    const std::string same = "\"name\":\"" + name64 + "\",\"gender\":1,\"location\":7";
    // Missing keys are not treated alike: a missing flag counts as unchanged, but a missing gender
    // or location counts as 0 and so differs from the stored 1 and 7. _CopyContactProfileFromJson,
    // in contrast, keeps a stored location when the key is missing.
    struct Case
    {
        std::string json;
        bool differs;
    } cases[] = {
        {"{" + same + ",\"flag\":25,\"v\":\"1\"}", false},
        {"{" + same + "}", false},                       // no flag: the stored one
        {"{" + same + ",\"flag\":1}", false},            // without "v", 1 + 0x18 is the stored byte
        {"{" + same + ",\"flag\":1,\"v\":\"1\"}", true}, // with "v" it is not
        {"{\"name\":\"" + name64 + "yyyyyy\",\"gender\":1,\"location\":7}", false}, // longer, same 64 bytes
        {"{\"name\":\"" + name64.substr(1) + "\",\"gender\":1,\"location\":7}", true},
        {"{\"name\":\"" + name64 + "\",\"location\":7}", true}, // gender 0
        {"{\"name\":\"" + name64 + "\",\"gender\":1}", true},   // location 0
    };
    for(const Case& c : cases)
        EXPECT_EQ(b.book._NeedUpdateProfile(person, Ref(c.json)), c.differs) << c.json;
    Contact::Free(person);
}

TEST(ContactProfiles, UpdateProfileSavesOnlyChangesAndACommunityTakesItsOwner)
{
    Book b;
    const osn_contact person = b.book._InsertContact(vyra_testing::MakePerson(b.node, 5))->Handle;
    int64_t revision = b.book.GetRevision();
    // Repeats what the record already holds. The \"v\" is needed for that: without it the flag 0
    // would be read as 0x18 and count as a change.
    b.book.UpdateProfile(person, R"({"name":"person","gender":0,"location":0,"flag":0,"v":"1"})");
    EXPECT_EQ(b.book.GetRevision(), revision);
    b.book.UpdateProfile(person, R"({"name":"Eve"})");
    EXPECT_EQ(Text(b.Person(person)->GetName()), "Eve");
    EXPECT_GT(b.book.GetRevision(), revision);

    const osn_contact community =
        b.book._InsertContact(vyra_testing::MakeCommunity(b.node, 40, false, false))->Handle;
    jxq::MrcAttachmentGreeting owner = GreetingOf(9, "owner", 74);
    // Builds the text form of the owner's greeting from a temporary record, which is freed here
    // because it does not enter the book. The text is then placed between quotes in the profile
    // without escaping.
    const std::string greeting = [&]
    {
        rt::String text;
        ContactUser* record = vyra_testing::MakePerson(b.node, 9);
        record->SetName("owner");
        EXPECT_TRUE(__details::CreateContactUserGreeting(record, text));
        Contact::Free(record);
        return std::string(text.Begin(), text.GetLength());
    }();
    b.book.UpdateProfile(community, Ref(R"({"name":"club","owner_greeting":")" + greeting + "\"}"));
    const auto* record = static_cast<const Contact*>(b.book.GetContact(community));
    // A community record keeps its owner's address in Reserved, taken from the greeting in the
    // profile.
    EXPECT_EQ(0, std::memcmp(record->Reserved, owner.PublicKey, 32));
    EXPECT_EQ(Text(record->GetName()), "club");
}

TEST(ContactProfiles, DisplayNamesChangeInPlaceOrOnANewRecordUnderTheSameHandle)
{
    Book b;
    // Starts with a display name of four characters, which sets the room there is for changing it
    // in place.
    ContactUser* listed =
        static_cast<ContactUser*>(b.book._InsertContact(vyra_testing::MakePerson(b.node, 5, 0x0002, "abcd")));
    const osn_contact handle = listed->Handle;
    listed->SetModified(100);
    EXPECT_TRUE(b.book.SetContactDisplayName(handle, "wxyz"));
    // The new name is as long as the old one, so the record stays where it is and pointers to it
    // remain good.
    EXPECT_EQ(b.book.GetContact(handle), listed);
    EXPECT_EQ(Text(b.book.GetContactDisplayName(handle)), "wxyz");
    // A change in place sets the modified time to the clock, replacing the 100 set above.
    EXPECT_EQ(listed->GetModified(), b.node.network_time.load());

    listed->SetModified(100);
    EXPECT_TRUE(b.book.SetContactDisplayName(handle, "a longer display name"));
    const auto* grown = static_cast<const Contact*>(b.book.GetContact(handle));
    // The longer name does not fit, so a new record takes over the handle. The old pointer is just
    // compared here and not read through, since its record has been replaced.
    EXPECT_NE(grown, listed);
    EXPECT_EQ(Text(grown->GetDisplayName()), "a longer display name");
    // Here the modified time is carried over from the old record, unlike after a change in place.
    EXPECT_EQ(grown->GetModified(), 100);
    // The lookup by address must also lead to the new record, or it would keep answering the one
    // that was replaced.
    EXPECT_EQ(b.book.GetContact(grown->GetAddress()), grown);

    EXPECT_FALSE(b.book.SetContactDisplayName(CONTACT_MYSELF, "me"));
    EXPECT_FALSE(b.book.SetContactDisplayName(12345, "nobody"));
    EXPECT_EQ(Text(b.book.GetContactDisplayName(CONTACT_MYSELF)), "");
}

TEST(ContactGreetings, TextFormsOfAGreeting)
{
    jxq::MrcAttachmentGreeting greeting = GreetingOf(5, "bob", 72);
    rt::String open;
    ASSERT_TRUE(_details::GreetingToOpenAddrStr(greeting, open));
    // Two parts of 52 characters, the address first and then the data key, each standing for 32
    // bytes.
    ASSERT_EQ(open.GetLength(), 104u);
    ContactAddress address, data_key;
    rt::String upper(open);
    // Upper case must read back to the same bytes, so the text form does not depend on letter
    // case.
    for(uint64_t i = 0; i < upper.GetLength(); i++)
        upper.Begin()[i] = char(std::toupper(upper.Begin()[i]));
    ASSERT_TRUE(address.FromString(rt::String_Ref(upper.Begin(), 52)));
    ASSERT_TRUE(data_key.FromString(rt::String_Ref(upper.Begin() + 52, 52)));
    EXPECT_EQ(0, std::memcmp(address.Bytes, greeting.PublicKey, 32));
    EXPECT_EQ(0, std::memcmp(data_key.Bytes, greeting.DataKey, 32));
    // The smallest change that makes the greeting too short: 64 is refused, although the two keys
    // alone add up to 64 bytes.
    greeting.Size = 64;
    EXPECT_FALSE(_details::GreetingToOpenAddrStr(greeting, open));

    EXPECT_FALSE(__details::CreateContactUserGreeting(nullptr, open));
    // With true as the last argument a key that is already there keeps its value, and the text
    // comes back unchanged.
    const rt::String kept =
        __details::AppendJsonKV(R"({"owner_greeting":"xyz"})", "owner_greeting", "new", true);
    EXPECT_EQ(Text(kept), R"({"owner_greeting":"xyz"})");
    const rt::String set = __details::AppendJsonKV(R"({"a":1})", "owner_greeting", "q\"uote", false);
    // Tells a missing key from one with an empty value, which the text alone would not show.
    bool found = false;
    rt::String value;
    rt::JsonObject::UnescapeStringValue(rt::JsonObject(set).GetValue("owner_greeting", found), value);
    EXPECT_TRUE(found);
    EXPECT_EQ(Text(value), "q\"uote");
    // The pair that was there before must survive the insertion.
    EXPECT_EQ(rt::JsonObject(set).GetValueAs<int>("a", 0), 1);
}
