// The node signing users in and out over cores of the datagram fabric, with real user folders,
// stores and contact books and a replicated store that records what it is asked and keeps the
// records saved to it: what a sign-in follows and keeps alive and a sign-out lets go, the book as
// the relay's repository, the user's side of the node, and two devices of one user taking each
// other's passcodes through the contact database.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using vyra_testing::Device;
using vyra_testing::FakeReplicatedStoreMaker;

std::string Line(const char* verb, int slot, const jxq::PublicKey& key)
{
    return std::string(verb) + " " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]);
}

// The lines of the user's six values as a sign-in makes them ("track", then "keep ... 2 31") or a
// sign-out ("untrack", then "unkeep").
std::vector<std::string> ValueLines(osn::LocalUser& user, bool sign_in)
{
    const std::pair<osn::DataKeyRole, int> values[] = {
        {osn::DATA_KEY_PUBLIC_DATA, 2}, {osn::DATA_KEY_PUBLIC_DATA, 1},  {osn::DATA_KEY_PUBLIC_DATA, 3},
        {osn::DATA_KEY_PUBLIC_DATA, 4}, {osn::DATA_KEY_PRIVATE_INFO, 1}, {osn::DATA_KEY_PRIVATE_INFO, 2}};
    std::vector<std::string> lines;
    for(const auto& [role, slot] : values)
    {
        lines.push_back(Line(sign_in ? "track" : "untrack", slot, user.GetDataKey(role)));
        lines.push_back(sign_in ? Line("keep", slot, user.GetDataKey(role)) + " 2 31"
                                : Line("unkeep", slot, user.GetDataKey(role)));
    }
    return lines;
}

// The keep-alives of the book's communities (the built-in ones at sign-in), in the book's order.
std::vector<std::string> CommunityLines(osn::Contacts& book, bool sign_in)
{
    std::vector<std::string> lines;
    osn::Contacts::Snapshot snapshot(book.GetList());
    for(const auto& [swarm, community] : snapshot->BySwarm)
    {
        jxq::PublicKey key;
        std::memcpy(key.Bytes, community->DataKey, 32);
        for(int slot : {1, 2, 3})
            lines.push_back(sign_in ? Line("keep", slot, key) + " 2 31" : Line("unkeep", slot, key));
    }
    return lines;
}

// The book's communities first, then the user's own values.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class NodeSignIn : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    FakeReplicatedStoreMaker store; // before the nodes, which take their stores at construction
    fabric::Fabric net{17};

    // The calls since the last look, without the start's keep-alives of the built-in records.
    std::vector<std::string> UserCalls()
    {
        std::vector<std::string> calls = store.script.Calls();
        std::vector<std::string> user;
        for(size_t i = _seen; i < calls.size(); i++)
            user.push_back(calls[i]);
        _seen = calls.size();
        return user;
    }

private:
    size_t _seen = 0;
};

TEST_F(NodeSignIn, ASignInStartsTheUsersModulesAndASignOutLetsThemGo)
{
    Device device(net, temp, "a", "10.0.0.1");
    osn::QuorvelFullNode& node = *device.node;
    UserCalls();
    jxq::MessageRelayCore& relay = *device.core.GetMessageRelay();
    osn::NodeContactsGate& gate = node.GetUserModules().GetContactsGate();
    EXPECT_EQ(relay.GetContactsRepository(), &gate)
        << "the book's gate is the relay's repository from the start";
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_FALSE(node.IsUserSignedIn());
    EXPECT_TRUE(node.GetMyAddress().IsZero());

    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    EXPECT_TRUE(node.IsUserSignedIn());
    EXPECT_TRUE(node.IsReady());
    EXPECT_TRUE(node.GetContacts().IsInitialised());
    EXPECT_TRUE(node.GetUserStorage().IsOpen());
    EXPECT_EQ(node.GetMyAddress(), device.User().GetMyAddress());
    EXPECT_FALSE(node.GetMyAddress().IsZero());
    EXPECT_TRUE(gate.IsOpen());
    EXPECT_EQ(std::string(node.GetUserName().Begin(), node.GetUserName().GetLength()),
              device.Sessions().UserGetName(0));

    // The new user's book went to private slot 1 of its "PrivateInfo" key at once, and reads back
    // through the node as the stored image.
    const jxq::PublicKey private_key = device.User().GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
    std::vector<std::string> calls = UserCalls();
    EXPECT_EQ(calls, Joined(CommunityLines(node.GetContacts(), true), ValueLines(device.User(), true)));
    EXPECT_EQ(store.script.records.count(vyra_testing::FakeReplicatedStore::Script::Of(1, private_key)), 1u);
    std::string packed, image;
    ASSERT_TRUE(node.LoadPrivateRecord(1, packed));
    EXPECT_TRUE(osn::Contacts::DecompressContactsData(reinterpret_cast<const unsigned char*>(packed.data()),
                                                      unsigned(packed.size()), image));
    EXPECT_EQ(local_user_testing::Read(temp / "a/data/users/no_0/keys").size(), 6u * 32);

    // Signed out: the loads cancelled, the values let go, the book closed, nobody's keys.
    const std::vector<std::string> released =
        Joined(ValueLines(device.User(), false), CommunityLines(node.GetContacts(), false));
    ASSERT_TRUE(device.Sessions().UserLogout(false));
    calls = UserCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "cancel loads");
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), released);
    EXPECT_FALSE(node.IsUserSignedIn());
    EXPECT_FALSE(node.IsReady());
    EXPECT_FALSE(node.GetContacts().IsInitialised());
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_FALSE(node.GetUserStorage().IsOpen());
    EXPECT_TRUE(node.GetMyAddress().IsZero());
    EXPECT_FALSE(node.LoadPrivateRecord(1, packed));

    // Signed in again; the node's stop signs the user out before it stops the relay.
    ASSERT_TRUE(device.Sessions().UserLogin(0, rt::String_Ref("main")));
    EXPECT_EQ(UserCalls(), Joined(CommunityLines(node.GetContacts(), true), ValueLines(device.User(), true)));
    node.Term();
    calls = UserCalls();
    ASSERT_GE(calls.size(), released.size() + 1);
    EXPECT_EQ(calls[0], "cancel loads");
    EXPECT_EQ(calls.back(), "term");
    EXPECT_FALSE(device.User().HasKeys());
    EXPECT_EQ(relay.GetContactsRepository(), nullptr);
}

// The relay's contact points come from the signed-in user's book, and none outlives it: a contact
// point left behind would name a record of a book that is gone.
TEST_F(NodeSignIn, OnACoreWithTunnelsTheUsersPeerTunnelsAndDeviceSyncRunFromSignInToSignOut)
{
    Device device(net, temp, "a", "10.0.0.1", vyra_testing::DEVICE_MASK | jxq::NETSVC_MLT);
    osn::PeerTunnelsCore& tunnels = device.node->GetUserModules().GetPeerTunnels();
    EXPECT_FALSE(tunnels.IsRunning());
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    EXPECT_TRUE(tunnels.IsRunning());
    char resolved[PATH_MAX];
    ASSERT_TRUE(::realpath((temp / "a/download").c_str(), resolved));
    EXPECT_EQ(tunnels.GetBaseDirectory(), std::string(resolved) + "/");
    // Device sync is the node's device service, and lists this device.
    ASSERT_NE(device.node->GetUserDevices(), nullptr);
    std::vector<osn_device_info> list;
    device.node->GetUserDevices()->Populate(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, 100);
    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_FALSE(tunnels.IsRunning());
    EXPECT_EQ(device.node->GetUserDevices(), nullptr);
}

TEST_F(NodeSignIn, TheRelaysContactPointsComeFromTheSignedInUsersBookOnly)
{
    Device device(net, temp, "a", "10.0.0.1");
    osn::QuorvelFullNode& node = *device.node;
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    ASSERT_NE(node.GetContacts()._InsertContact(vyra_testing::MakePerson(node, 40)), nullptr);
    // Built at once (the relay's own update waits for the book's record of the user).
    jxq::MrcContactsControl& control = node.GetContactsControl();
    control.UpdateContactPoints(node.GetNetworkTime(), true);
    EXPECT_GT(control.GetContactPointCount(), 0u);

    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_EQ(control.GetContactPointCount(), 0u);
}

// Two devices of one user: a passcode changed on one reaches the other through the contact
// database, which marks the other's table out of sync until it takes the newer passcode.
TEST_F(NodeSignIn, TwoDevicesOfOneUserTakeEachOthersPasscodesThroughTheContactDatabase)
{
    Device a(net, temp, "a", "10.0.0.1"), b(net, temp, "b", "10.0.0.2");
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(9);
    ASSERT_TRUE(a.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_TRUE(b.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_EQ(a.User().GetMyAddress(), b.User().GetMyAddress());
    EXPECT_FALSE(b.User().IsPasscodeOutOfSync());

    // A contact of the user's, which the database carries beside the passcodes.
    osn::ContactUser* friend_record = vyra_testing::MakePerson(*a.node, 40);
    const osn::ContactAddress friend_address = vyra_testing::TestUser(40).Address();
    ASSERT_NE(a.node->GetContacts()._InsertContact(friend_record), nullptr);

    net.Run(2000); // the change comes later than both views
    ASSERT_TRUE(a.User().ChangePasscode(rt::String_Ref("main"), rt::String_Ref("newer")));
    const jxq::PublicKey private_key = b.User().GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
    int passcode_syncs = 0;
    b.events.Link([](void* count, osn_event event, const void*)
                  { *static_cast<int*>(count) += event == osne_event_my_passcode_sync; },
                  &passcode_syncs);
    // The store tells b that the user's contact database changed; with the views locked b does
    // not listen.
    b.Sessions().SocialViewClose();
    b.node->OnReplicatedValueUpdated(private_key, 1);
    EXPECT_EQ(passcode_syncs, 0);
    ASSERT_TRUE(b.User().SwitchSocialView(rt::String_Ref("main")));
    b.node->OnReplicatedValueUpdated(private_key, 1);
    EXPECT_EQ(passcode_syncs, 1);
    EXPECT_NE(b.node->GetContacts().GetContact(friend_address), nullptr);
    EXPECT_TRUE(b.User().IsPasscodeOutOfSync());
    EXPECT_TRUE(b.User().VerifyPasscode(rt::String_Ref("main")));
    EXPECT_FALSE(b.User().VerifyPasscode(rt::String_Ref("newer")));

    b.User().SyncPasscodes();
    EXPECT_FALSE(b.User().IsPasscodeOutOfSync());
    EXPECT_TRUE(b.User().VerifyPasscode(rt::String_Ref("newer")));
    EXPECT_FALSE(b.User().VerifyPasscode(rt::String_Ref("main")));
    b.events.Link(nullptr, nullptr);
}
} // namespace

// The user's part of the node's routine runs from the end of a sign-in to the start of the
// sign-out: the console's device report and a wake-up's broadcast.
TEST_F(NodeSignIn, TheUsersRoutineRunsWhileSignedIn)
{
    Device device(net, temp, "a", "10.0.0.1", vyra_testing::DEVICE_MASK | jxq::NETSVC_MLT);
    osn::QuorvelFullNode& node = *device.node;
    auto devices_report = [&]
    {
        rt::String out;
        EXPECT_TRUE(node._OnCommand(os::CommandLine(rt::String_Ref("osn.devices")), out));
        return std::string(out.Begin(), size_t(out.GetLength()));
    };
    EXPECT_EQ(devices_report(), "");
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    std::vector<osn_device_info> list;
    node.GetUserDevices()->Populate(list);
    ASSERT_EQ(list.size(), 1u);
    char id[41];
    for(int i = 0; i < 20; i++)
        std::snprintf(id + 2 * i, 3, "%02x", list[0].device_id[i]);
    EXPECT_EQ(devices_report().rfind("<" + std::string(id) + "> ON [", 0), 0u) << devices_report();

    // A wake-up has device sync tell the others at once: its own record is newer.
    net.Clock().Advance(1000);
    const int64_t before = list[0].last_seen;
    node.SysAwaken();
    node.GetUserDevices()->Populate(list);
    const int64_t after = list[0].last_seen; // a packed field, copied
    EXPECT_GT(after, before);

    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_EQ(devices_report(), "");
}
