// The preferences as the node runs them: a sign-in step over the signed-in user's records in the
// node's replicated store (a fake that keeps what is saved, shared by the devices of the test),
// and the node's record updates merging another device's changes.
#include "qmx_vyra/src/base/preference_manager.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace
{
using vyra_testing::Device;
using vyra_testing::FakeReplicatedStore;
using vyra_testing::FakeReplicatedStoreMaker;

osn::AddressBytes Address(uint8_t n)
{
    osn::AddressBytes a;
    a.fill(n);
    return a;
}

osn::PreferenceManager& Prefs(Device& d) { return d.node->GetUserModules().GetPreferences(); }

class NodePreferences : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    FakeReplicatedStoreMaker store;
    fabric::Fabric net{23};
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(4);

    // The user has a public profile for the block list to join (the book does not publish one yet).
    void GiveProfile(Device& d)
    {
        const jxq::PublicKey key = d.User().GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
        std::lock_guard<std::mutex> hold(store.script.lock);
        store.script.records[FakeReplicatedStore::Script::Of(1, key)] = R"({"name":"main","bio":"kept"})";
    }
    nlohmann::json StoredProfile(Device& d)
    {
        const jxq::PublicKey key = d.User().GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
        std::lock_guard<std::mutex> hold(store.script.lock);
        return nlohmann::json::parse(store.script.records[FakeReplicatedStore::Script::Of(1, key)]);
    }
};
} // namespace

TEST_F(NodePreferences, TheStepRunsLastAndTwoDevicesMeetThroughTheUsersRecords)
{
    Device a(net, temp, "a", "10.0.0.1"), b(net, temp, "b", "10.0.0.2");
    osn::NodeUserModules& modules = a.node->GetUserModules();
    ASSERT_GE(modules.GetStepCount(), 3u);
    // The last module's step; only the node's routine comes after it.
    EXPECT_EQ(modules.GetStepName(modules.GetStepCount() - 2), "preferences");
    EXPECT_EQ(modules.GetStepCheck(modules.GetStepCount() - 2), osn::StepCheck::ANSWER_IGNORED);
    EXPECT_EQ(modules.GetStepName(modules.GetStepCount() - 1), "routine");

    ASSERT_TRUE(a.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_TRUE(b.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    GiveProfile(a);

    // a blocks (and so hides) someone: the hidden set goes to private slot 2, the block list into
    // the profile beside its other members.
    const osn::AddressBytes blocked = Address(0x51);
    ASSERT_TRUE(Prefs(a).BlockControl_Block(blocked, {}, 0));
    const nlohmann::json profile = StoredProfile(a);
    EXPECT_EQ(profile["bio"], "kept");
    ASSERT_TRUE(profile["blocklist"].is_array());
    EXPECT_EQ(profile["blocklist"].size(), 1u);
    EXPECT_FALSE(Prefs(b).IsHidden(blocked));

    // b hears of the private record first: the address is hidden there too.
    b.node->OnReplicatedValueUpdated(b.User().GetDataKey(osn::DATA_KEY_PRIVATE_INFO), 2);
    EXPECT_TRUE(Prefs(b).IsHidden(blocked));
    // Then of the profile: the block list's entry, with a's time.
    nlohmann::json listed;
    EXPECT_FALSE(Prefs(b).BlockControl_List(blocked, listed));
    b.node->OnReplicatedValueUpdated(b.User().GetDataKey(osn::DATA_KEY_PUBLIC_DATA), 1);
    ASSERT_TRUE(Prefs(b).BlockControl_List(blocked, listed));
    nlohmann::json on_a;
    ASSERT_TRUE(Prefs(a).BlockControl_List(blocked, on_a));
    EXPECT_EQ(listed, on_a);

    // a signs out: its preferences are gone with the user; signing in again loads them back.
    ASSERT_TRUE(a.Sessions().UserLogout(false));
    EXPECT_FALSE(Prefs(a).IsHidden(blocked));
    ASSERT_TRUE(a.Sessions().UserLogin(0, rt::String_Ref("main")));
    EXPECT_TRUE(Prefs(a).IsHidden(blocked));
    EXPECT_TRUE(Prefs(a).BlockControl_List(blocked, on_a));
}

// Nobody signed in: the preferences read and write nothing.
TEST_F(NodePreferences, WithoutAUserNothingIsStored)
{
    Device a(net, temp, "a", "10.0.0.1");
    const size_t before = store.script.records.size();
    EXPECT_TRUE(Prefs(a).BlockControl_Block(Address(7), {}, 0));
    a.node->GetUserModules().OnPreferencesRecordUpdated();
    a.node->GetUserModules().OnPublicProfileUpdated();
    EXPECT_EQ(store.script.records.size(), before);
}
