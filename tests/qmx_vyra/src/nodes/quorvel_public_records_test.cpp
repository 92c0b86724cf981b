// The public records the contact book reads and writes through the node: the user's own profile
// and avatar published by one node and read back by another's book over their real replicated
// stores on the datagram fabric; a record kept under a private shadow, the user's older private
// slot of "PublicData", and their timestamps, from the real store; the built-in accounts, the
// locale and the user's social flags over a store that keeps what the test gives it.
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_replicated_store.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_secrets.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/src/nodes/nodes_on_real_stores.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/qmx_vyra/support/record_ptr.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using vyra_testing::FakeReplicatedStore;

std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

const osn::ContactUser* Record(osn::QuorvelFullNode& node, osn_contact handle)
{
    return static_cast<const osn::ContactUser*>(node.GetContacts().GetContact(handle));
}

class NodesOnRealStores : public vyra_testing::NodesOnRealStores<2>
{
protected:
    // A person of node `to`'s book who is node `of`'s signed-in user, not listed.
    vyra_testing::RecordPtr<osn::ContactUser> PersonOf(uint32_t of, uint32_t to)
    {
        vyra_testing::RecordPtr<osn::ContactUser> person(
            osn::ContactUser::Allocate("unknown", rt::String_Ref(), nodes[to]->GetNetworkTime()));
        std::memcpy(person->Address, User(of).GetMyAddress().Bytes, 32);
        std::memcpy(person->DataKey, User(of).GetDataKey(osn::DATA_KEY_PUBLIC_DATA).Bytes, 32);
        person->SetRelationship(0x0002);
        return person;
    }
};

TEST_F(NodesOnRealStores, TheOwnProfileAndAvatarSavedByTheBookReachAnotherNodesBook)
{
    ASSERT_TRUE(Sessions(0).UserCreate(rt::String_Ref("main"), 0));
    ASSERT_TRUE(Sessions(1).UserCreate(rt::String_Ref("other"), 0));
    // A version is newer only by its time: the clock moves on past the creation's profile.
    for(int i = 0; i < 10; i++)
        Step();
    const int64_t saved_at = nodes[0]->GetNetworkTime();
    ASSERT_TRUE(nodes[0]->UserSetProfile(rt::String_Ref(R"({"name":"Alice","gender":2,"bio":"hi"})")));
    ASSERT_TRUE(nodes[0]->UserSetAvatar(rt::String_Ref("avatar bytes"), false));

    // Published: the own node reads both back at once, the profile with its time.
    std::string own;
    int64_t own_time = 0;
    ASSERT_TRUE(nodes[0]->LoadPublicRecord(1, User(0).GetDataKey(osn::DATA_KEY_PUBLIC_DATA),
                                           User(0).GetMyAddress().Bytes, own, &own_time));
    EXPECT_EQ(nlohmann::json::parse(own)["bio"], "hi") << own;
    EXPECT_EQ(own_time, saved_at);

    // The other node's book reads the person's profile into its record once it has come over.
    auto person = PersonOf(0, 1);
    osn::Contacts& book = nodes[1]->GetContacts();
    ASSERT_TRUE(RunUntil(
        [&]
        {
            (void)book.UpdatePeerProfileFromDkvs(person.get());
            return Text(person->GetName()) == "Alice";
        }));
    EXPECT_EQ(person->Info.gender, 2);
    EXPECT_EQ(person->GetModified(), saved_at);
    std::string avatar;
    ASSERT_TRUE(RunUntil([&] { return book.LoadContactDataFromDkvs(2, *person, avatar, nullptr); }));
    EXPECT_EQ(avatar, "avatar bytes");
    // The pages' load of the same record.
    osn::osn_api_data profile =
        osn::osn_api_data::Adopt(nodes[1]->LoadPublicDataFromDkvs(1, *person, nullptr));
    EXPECT_EQ(std::string(static_cast<const char*>(profile.data), profile.length), own);
}

// A private slot opens with its owner's shadow alone, with its time; the user's older private
// slot of "PublicData" is the signed-in user's own, and nobody's once the user has signed out.
TEST_F(NodesOnRealStores, ShadowedAndOlderRecordsOpenOnlyWithTheirSecrets)
{
    ASSERT_TRUE(Sessions(0).UserCreate(rt::String_Ref("main"), 0));
    osn::QuorvelFullNode& node = *nodes[0];
    jxq::ED_PrivateKey private_info, public_data;
    ASSERT_TRUE(User(0).SocialPrivateSK(private_info));
    ASSERT_TRUE(User(0).SocialPublicSK(public_data));
    const int64_t time = node.GetNetworkTime();
    node.SavePrivateRecord(7, time, "old form", 8, 31);
    Store(0).SavePrivate(5, public_data, time, "older profile", 13, nullptr, 31);

    osn::PrivateShadow shadow, wrong;
    osn::DkvsValueSecrets::DerivePrivateShadow(private_info, shadow);
    osn::DkvsValueSecrets::DerivePrivateShadow(public_data, wrong);
    const jxq::PublicKey& owner = User(0).GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
    std::string out;
    int64_t stamp = 0;
    ASSERT_TRUE(node.LoadShadowedRecord(7, owner, shadow.bytes, out, &stamp));
    EXPECT_EQ(out, "old form");
    EXPECT_EQ(stamp, time);
    // The cipher carries no check: another shadow reads other bytes.
    out.clear();
    (void)node.LoadShadowedRecord(7, owner, wrong.bytes, out, nullptr);
    EXPECT_NE(out, "old form");
    EXPECT_FALSE(node.LoadPublicRecord(7, owner, shadow.bytes, out, nullptr))
        << "a private slot is not public";

    ASSERT_TRUE(node.LoadMyLegacyPublicRecord(5, out));
    EXPECT_EQ(out, "older profile");
    EXPECT_FALSE(node.LoadMyLegacyPublicRecord(7, out)) << "slot 7 is under the other key pair";
    ASSERT_TRUE(Sessions(0).UserLogout(false));
    EXPECT_FALSE(node.LoadMyLegacyPublicRecord(5, out));
    // With nobody signed in, the user's own saves store nothing.
    node.SaveMyPublicRecord(9, time, "nobody", 6, 100);
    jxq::MrcDataKey owner_of_public;
    static_cast<jxq::PublicKey&>(owner_of_public) = public_data.GetPublicKey();
    EXPECT_FALSE(Store(0).HasValue(9, owner_of_public));
}

// One node over a store that keeps what the test gives it.
class NodePublicRecords : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{48};
    vyra_testing::Device device{net, temp, "a", "10.0.0.1"};
    osn::QuorvelFullNode& node = *device.node;

    void Give(std::map<FakeReplicatedStore::Script::Record, std::string>& where, uint32_t slot,
              const jxq::PublicKey& key, const std::string& value)
    {
        std::lock_guard<std::mutex> hold(store.script.lock);
        where[FakeReplicatedStore::Script::Of(slot, key)] = value;
    }
};

// The system-alert account in its older shadowed form and the dev team's public profile become
// their records, with the texts of the node's locale.
TEST_F(NodePublicRecords, BuiltInAccountsTakeTheirStoredProfilesInTheNodesLocale)
{
    Give(store.script.shadowed, 1, osn::contact_settings::SystemAlertDataKey(),
         R"({"name":"Alerts","flag":4})");
    Give(store.script.records, 1, osn::contact_settings::DevTeamDataKey(), R"({"name":"The Team"})");
    node.SetLocale(1);
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    const osn::ContactUser* alert = Record(node, osn::CONTACT_SYSTEM_ALERT);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(Text(alert->GetName()), "Alerts");
    EXPECT_EQ(Text(alert->GetDisplayName()), "Система");
    EXPECT_EQ(alert->GetSocialFlag() & 0x05, 0x05);
    const osn::ContactUser* team = Record(node, osn::CONTACT_DEV_TEAM);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(Text(team->GetName()), "The Team");
    EXPECT_EQ(Text(team->GetDisplayName()), "Quorvel Команда");
}

// The node's locale, and the process's while the node's is 0.
TEST_F(NodePublicRecords, TheLocaleFallsBackToTheProcesssWhileTheNodesIsZero)
{
    const osn_locale process = osn::g_Locale.load();
    struct Case
    {
        osn_locale own, process, seen;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 0, 1}, {2, 1, 2}};
    for(const Case& c : cases)
    {
        node.SetLocale(c.own);
        osn::g_Locale = c.process;
        EXPECT_EQ(static_cast<osn::SocialNode&>(node).GetLocale(), c.seen)
            << int(c.own) << " " << int(c.process);
    }
    osn::g_Locale = process;
}

// The node's copy of the flags follows the own record: the new user's, a changed profile's, and
// a sign-in's that finds no profile, which leaves nothing of the flags before.
TEST_F(NodePublicRecords, TheUsersSocialFlagsFollowTheOwnRecord)
{
    auto own_flag = [&] { return Record(node, osn::CONTACT_MYSELF)->GetSocialFlag(); };
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0x01));
    EXPECT_EQ(node.GetUserSocialFlag(), own_flag());
    EXPECT_EQ(node.GetUserSocialFlag() & 0x01, 0x01);
    ASSERT_TRUE(node.UserSetProfile(rt::String_Ref(R"({"flag":8})")));
    EXPECT_EQ(node.GetUserSocialFlag(), own_flag());
    EXPECT_EQ(node.GetUserSocialFlag() & 0x09, 0x08);

    const jxq::PublicKey data_key = device.User().GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
    ASSERT_TRUE(device.Sessions().UserLogout(false));
    {
        std::lock_guard<std::mutex> hold(store.script.lock);
        store.script.records.erase(FakeReplicatedStore::Script::Of(1, data_key));
    }
    ASSERT_TRUE(device.Sessions().UserLogin(0, rt::String_Ref("main")));
    EXPECT_EQ(node.GetUserSocialFlag(), own_flag());
    EXPECT_EQ(node.GetUserSocialFlag() & 0x08, 0);
}

TEST_F(NodePublicRecords, APreloadAsksForTheProfileAndTheAvatar)
{
    jxq::PublicKey key;
    std::memset(key.Bytes, 0x42, sizeof(key.Bytes));
    const size_t before = store.script.Calls().size();
    node.GetContacts()._PreloadPublicData(key);
    const std::vector<std::string> calls = store.script.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()),
              (std::vector<std::string>{"preload 1 66", "preload 2 66"}));
}
} // namespace
