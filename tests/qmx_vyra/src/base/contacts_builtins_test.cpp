// The records the system provides: the user's own record with its public profile and avatar, the
// system-alert and dev-team accounts, and the anonymous connect link.
#include "qmx_vyra/src/base/contacts.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <gtest/gtest.h>

#include <string>

using namespace osn;
using vyra_testing::FakePrivateRecords;
using vyra_testing::FakeSocialNode;

namespace
{
// A contact book signed in against a fake node. The node is declared first because the book is
// built from it and must be destroyed before it. Tests prepare the node's fields and records, then
// call Init, and read the results back through the helpers here.
struct Book
{
    FakeSocialNode node;
    Contacts book{node};

    ~Book()
    {
        book.Term();
        // The bin is flushed after Term, so that anything sign-out left there for delayed release
        // is gone before the next test starts.
        os::_details::GarbageBin().Flush();
    }
    // Gives null when the handle is not listed. The cast is unchecked, so the handle must be that
    // of a user record.
    const ContactUser* Own(osn_contact handle)
    {
        return static_cast<const ContactUser*>(book.GetContact(handle));
    }
    // Reads back one of the user's own public records, with the user's address as the secret. The
    // result of Read is ignored on purpose: a record that does not exist comes back as an empty
    // string, which the avatar test relies on.
    std::string Public(uint32_t slot, const jxq::PublicKey& data_key)
    {
        std::string out;
        (void)node.records->Read(FakePrivateRecords::Key(slot, data_key), node.GetMyAddress().Bytes, out,
                                 nullptr);
        return out;
    }
    std::string MyProfile() { return Public(1, node.GetDataKey(DATA_KEY_PUBLIC_DATA)); }
    // Returns a copy made under the lock, so a test can compare the list without holding the lock
    // itself.
    std::vector<std::string> PublicSaves()
    {
        std::lock_guard<std::mutex> hold(node.records->lock);
        return node.records->public_saves;
    }
    std::string Kvs4Id()
    {
        rt::String id;
        node.GetDataKey(DATA_KEY_KVS4).ToBase64(id);
        return std::string(id.Begin(), id.GetLength());
    }
    bool HasAnchor()
    {
        Contacts::Snapshot snapshot(book.GetList());
        return snapshot->ByHandle.get(CONTACT_ANONYMOUS_ANCHOR) != nullptr;
    }
};

std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }
} // namespace

TEST(BuiltInRecords, ANewUserGetsItsOwnRecordProfileAndTheDevTeam)
{
    Book b;
    // Set before Init, because the stored profile and the dev team's Added time below are both
    // expected to carry this time.
    b.node.network_time = 1'700'000'000'000;
    ASSERT_TRUE(b.book.Init(true, 0x0005));
    const ContactUser* myself = b.Own(CONTACT_MYSELF);
    ASSERT_NE(myself, nullptr);
    EXPECT_EQ(osn_contact(myself->Handle), CONTACT_MYSELF);
    EXPECT_EQ(myself->GetKind(), CONTACT_USER);
    EXPECT_TRUE(myself->HasAddress(b.node.GetMyAddress()));
    EXPECT_EQ(0, std::memcmp(myself->DataKey, b.node.GetDataKey(DATA_KEY_PUBLIC_DATA).Bytes, 32));
    EXPECT_EQ(Text(myself->GetName()), "tester");
    EXPECT_EQ(myself->GetRelationship() & 0x0001, 0x0001);
    // The flag given to Init is joined with 0x18: 0x05 | 0x18 = 0x1D, the 29 expected in the
    // stored profile below.
    EXPECT_EQ(myself->GetSocialFlag() & 0xFF, 0x05 | 0x18);
    // The normalized members over the given ones, stored once in public slot 1 for 100 days.
    const std::string stored = b.MyProfile();
    const rt::JsonObject profile(rt::String_Ref(stored.data(), stored.size()));
    EXPECT_EQ(Text(profile.GetValue("name")), "tester");
    EXPECT_EQ(profile.GetValueAs<int>("flag", -1), 29);
    EXPECT_EQ(profile.GetValueAs<int>("gender", -1), 0);
    EXPECT_EQ(profile.GetValueAs<int>("location", -1), 0);
    // An entry reads slot, network time, size in bytes and days to keep. Comparing the whole list
    // also proves that nothing else was saved, such as an avatar.
    EXPECT_EQ(b.PublicSaves(),
              (std::vector<std::string>{"1 1700000000000 " + std::to_string(stored.size()) + " 100"}));

    const ContactUser* team = b.Own(CONTACT_DEV_TEAM);
    ASSERT_NE(team, nullptr);
    EXPECT_TRUE(team->HasAddress(contact_settings::DevTeamAddress()));
    EXPECT_EQ(Text(team->GetName()), "Quorvel Team");
    EXPECT_EQ(Text(team->GetDisplayName()), "Quorvel Team");
    // 0x82 is 0x80 | 0x02. The 0x02 is what makes a user count as explicitly related; 0x80 alone
    // would not. The system alert account below has the same value.
    EXPECT_EQ(team->GetRelationship() & 0xFF, 0x82);
    EXPECT_EQ(team->GetSocialFlag() & 1, 1);
    EXPECT_EQ(int64_t(team->Added), 1'700'000'000'000);
    const contact_settings::BuiltInSecrets& secrets = contact_settings::GetBuiltInSecrets();
    EXPECT_EQ(0, std::memcmp(team->LegacyPublicSecret, secrets.dev_team_shadow, 32));
    EXPECT_EQ(0, std::memcmp(team->GreetingSecret, secrets.dev_team_greeting, 32));
    EXPECT_EQ(0, std::memcmp(team->DataKey, contact_settings::DevTeamDataKey().Bytes, 32));
}

TEST(BuiltInRecords, TheDevTeamTakesItsProfileAndIsNotListedForItselfOrAtSignIn)
{
    {
        Book b;
        const uint8_t* shadow = contact_settings::GetBuiltInSecrets().dev_team_shadow;
        // The team's profile is published under its shadow secret rather than its address. The
        // name and the modified time are taken from this record, while the display name still
        // follows the locale and ignores the profile.
        b.node.records->Publish(1, contact_settings::DevTeamDataKey(), shadow,
                                R"({"name":"Team of Quorvel","flag":2})", 1'600'000'000'000, true);
        b.node.locale = 1;
        ASSERT_TRUE(b.book.Init(true, 0));
        const ContactUser* team = b.Own(CONTACT_DEV_TEAM);
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(Text(team->GetName()), "Team of Quorvel");
        EXPECT_EQ(Text(team->GetDisplayName()), "Quorvel Команда");
        EXPECT_EQ(team->GetModified(), 1'600'000'000'000);
    }
    {
        Book b;
        ASSERT_TRUE(b.book.Init(false, 0));
        EXPECT_EQ(b.Own(CONTACT_DEV_TEAM), nullptr);
    }
    {
        Book b;
        // The first argument is true as for any new user, so the matching address alone keeps the
        // team out of its own list.
        b.node.PretendAddress(contact_settings::DevTeamAddress());
        ASSERT_TRUE(b.book.Init(true, 0));
        EXPECT_EQ(b.Own(CONTACT_DEV_TEAM), nullptr);
    }
}

TEST(BuiltInRecords, TheOwnProfileGainsItsKvs4IdOnlyWhenMissingAndMovesFromItsOlderSlot)
{
    struct Case
    {
        const char* name;
        bool current; // the profile sits in public slot 1
        bool with_id; // it holds the current "kvs4_id"
        int saves;    // writes back
    } cases[] = {
        {"current with the id", true, true, 0},
        {"current without it", true, false, 1},
        {"in the older slot", false, true, 1},
    };
    for(const Case& c : cases)
    {
        Book b;
        // The closing brace is left off so that the id can be appended as a further member before
        // the object is closed.
        std::string profile = R"({"flag":1,"name":"Renamed")";
        if(c.with_id)
            profile += R"(,"kvs4_id":")" + b.Kvs4Id() + "\"";
        profile += "}";
        if(c.current)
            b.node.records->Publish(1, b.node.GetDataKey(DATA_KEY_PUBLIC_DATA), b.node.GetMyAddress().Bytes,
                                    profile, 5);
        else
            b.node.records->legacy_public[1] = profile;
        ASSERT_TRUE(b.book.Init(false, 0));
        // One save is expected whenever something has to change: the id is added, or the profile
        // moves to slot 1. The older-slot row already holds the id, so its single save comes from
        // the move alone.
        EXPECT_EQ(int(b.PublicSaves().size()), c.saves) << c.name;
        EXPECT_NE(b.MyProfile().find(R"("kvs4_id":")" + b.Kvs4Id() + "\""), std::string::npos) << c.name;
        // The profile's name differs from the stored one: the node keeps it.
        EXPECT_EQ(Text(b.node.GetUserName()), "Renamed") << c.name;
        EXPECT_EQ(Text(b.Own(CONTACT_MYSELF)->GetName()), "Renamed") << c.name;
        // The profile's flag 1 gains the same 0x18 as for a new user: 0x01 | 0x18 = 0x19.
        EXPECT_EQ(b.node.user_flag.load() & 0xFF, 0x19) << c.name;
    }
}

TEST(BuiltInRecords, TheSystemAlertHasDefaultsAndTakesItsProfileFromEitherPlace)
{
    const ContactAddress& address = contact_settings::SystemAlertAddress();
    const jxq::PublicKey& data_key = contact_settings::SystemAlertDataKey();
    {
        Book b;
        b.node.locale = 1;
        ASSERT_TRUE(b.book.Init(false, 0));
        const ContactUser* alert = b.Own(CONTACT_SYSTEM_ALERT);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(osn_contact(alert->Handle), CONTACT_SYSTEM_ALERT);
        EXPECT_TRUE(alert->HasAddress(address));
        EXPECT_EQ(Text(alert->GetName()), "System Alerts");
        EXPECT_EQ(Text(alert->GetDisplayName()), "Система");
        EXPECT_EQ(int(alert->Info.gender), 3);
        EXPECT_EQ(int(alert->Info.location), 1);
        EXPECT_EQ(alert->GetSocialFlag(), 1);
        EXPECT_EQ(alert->GetRelationship(), 0x0082);
        EXPECT_EQ(0, std::memcmp(alert->LegacyPublicSecret,
                                 contact_settings::GetBuiltInSecrets().system_alert_shadow_deprecated, 32));
    }
    // The profile may be stored under the account's address or under the older shadow secret. Both
    // must give the same record, so the checks are shared.
    for(bool shadowed : {false, true})
    {
        Book b;
        const uint8_t* secret =
            shadowed ? contact_settings::GetBuiltInSecrets().system_alert_shadow_deprecated : address.Bytes;
        b.node.records->Publish(1, data_key, secret,
                                R"(x{"name":"Alerts \u0021","flag":6,"gender":1,"location":7})", 1, shadowed);
        ASSERT_TRUE(b.book.Init(false, 0));
        const ContactUser* alert = b.Own(CONTACT_SYSTEM_ALERT);
        EXPECT_EQ(Text(alert->GetName()), "Alerts !") << shadowed;
        EXPECT_EQ(Text(alert->GetDisplayName()), "System Alerts");
        EXPECT_EQ(alert->GetSocialFlag(), 7);
        EXPECT_EQ(int(alert->Info.gender), 1);
        EXPECT_EQ(int(alert->Info.location), 7);
    }
}

TEST(BuiltInRecords, TheAnonymousLinkFollowsFlagBitFive)
{
    Book b;
    ASSERT_TRUE(b.book.Init(false, 0));
    EXPECT_FALSE(b.HasAnchor());
    // Counted after Init, so that updates forced by signing in do not blur the checks below.
    const int forced = b.node.forced_updates.load();
    // Bit 5 of the flag is 32. The extra member is unknown to the book and must survive when the
    // profile is normalized and stored.
    b.book.SetMyProfile(R"({"name":"tester","flag":32,"extra":"kept"})");
    ASSERT_TRUE(b.HasAnchor());
    EXPECT_EQ(b.node.forced_updates.load(), forced + 1);
    const std::string stored = b.MyProfile();
    EXPECT_EQ(Text(rt::JsonObject(rt::String_Ref(stored.data(), stored.size())).GetValue("extra")), "kept");
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        const auto* anchor =
            static_cast<const ContactSpecialPurpose*>(snapshot->ByHandle.get(CONTACT_ANONYMOUS_ANCHOR));
        EXPECT_TRUE(anchor->HasZeroSecret());
        EXPECT_EQ(uint32_t(anchor->Purpose), SPECIAL_PURPOSE_CONNECT_LINK);
        EXPECT_EQ(int64_t(anchor->Expiry), ANCHOR_NEVER_EXPIRES);
    }
    // Only the pointer value is kept after the snapshot ends. It serves to tell whether the same
    // anchor is still listed and is not read through.
    const ContactBase* first = nullptr;
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        first = snapshot->ByHandle.get(CONTACT_ANONYMOUS_ANCHOR);
    }
    b.book.EnableAnonymousConnectLink(true);
    b.book.SetMyProfile(R"({"flag":33})"); // bit 5 unchanged: no second anchor, no recomputation
    {
        Contacts::Snapshot snapshot(b.book.GetList());
        EXPECT_EQ(snapshot->ByHandle.get(CONTACT_ANONYMOUS_ANCHOR), first);
    }
    EXPECT_EQ(b.node.forced_updates.load(), forced + 1);
    b.book.SetMyProfile(R"({"flag":1})");
    EXPECT_FALSE(b.HasAnchor());
    // Removing the anchor must force at least one more update; the exact number is left open here,
    // unlike when it was added.
    EXPECT_GT(b.node.forced_updates.load(), forced + 1);
    // A sign-in lists it again from the stored profile's flag.
    b.book.SetMyProfile(R"({"flag":32})");
    // The node and its records outlive Term, so the second Init works from the profile saved just
    // before. The destructor calls Term once more for this second sign-in.
    b.book.Term();
    ASSERT_TRUE(b.book.Init(false, 0));
    EXPECT_TRUE(b.HasAnchor());
}

TEST(BuiltInRecords, TheAvatarIsReloadedFromEitherSlotAndStoredOnlyWhenMoved)
{
    struct Case
    {
        const char* name;
        bool current, legacy;
        const char* file;
        int saves;
    } cases[] = {
        {"none", false, false, "untouched", 0},
        {"current", true, false, "PNG", 0},
        {"older slot", false, true, "PNG", 1},
    };
    for(const Case& c : cases)
    {
        Book b;
        // A marker that is not an image: if it is still there after Init, no avatar was written.
        b.node.avatar_file = "untouched";
        if(c.current)
            b.node.records->Publish(2, b.node.GetDataKey(DATA_KEY_PUBLIC_DATA), b.node.GetMyAddress().Bytes,
                                    "PNG", 5);
        if(c.legacy)
            b.node.records->legacy_public[2] = "PNG";
        ASSERT_TRUE(b.book.Init(false, 0));
        EXPECT_EQ(b.node.avatar_file, c.file) << c.name;
        // A reloaded avatar must be set on the node as local only. The single save allowed is the
        // move from the older slot into slot 2, which the last check then reads back.
        EXPECT_EQ(b.node.avatar_local_only, c.current || c.legacy) << c.name;
        EXPECT_EQ(int(b.PublicSaves().size()), c.saves) << c.name;
        EXPECT_EQ(b.Public(2, b.node.GetDataKey(DATA_KEY_PUBLIC_DATA)), c.current || c.legacy ? "PNG" : "")
            << c.name;
    }
    // Setting an avatar by hand, with none stored before, must publish it in slot 2.
    Book b;
    ASSERT_TRUE(b.book.Init(false, 0));
    b.book.SetMyAvatar("GIF");
    EXPECT_EQ(b.Public(2, b.node.GetDataKey(DATA_KEY_PUBLIC_DATA)), "GIF");
}
