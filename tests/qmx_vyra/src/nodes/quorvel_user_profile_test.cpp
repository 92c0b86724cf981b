// The signed-in user's profile, avatar, views and records as the node keeps them, and the user's
// own records changing in the replicated store, over a node of the datagram fabric with real user
// folders and contact book and a replicated store that keeps what is saved to it.
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/qmx_vyra/support/record_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using vyra_testing::Device;

// Holds one node on the fabric with the user "main" signed in, and records the events the node
// raises. A test acts on the node, then calls TakeEvents, which returns what was raised since the
// last call and empties the list, so each check sees only its own step's events.
class NodeUserProfile : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{23};
    // Members are built in this order and destroyed in reverse: device is given net and temp, so
    // both must come before it, and node refers into device, so it must come after.
    Device device{net, temp, "a", "10.0.0.1"};
    osn::QuorvelFullNode& node = *device.node;
    std::mutex events_lock;
    std::vector<osn_event> events;

    void SetUp() override
    {
        // The lambda captures nothing; the fixture reaches it through the self pointer given as
        // the last argument.
        device.events.Link(
            [](void* self, osn_event event, const void*)
            {
                auto* test = static_cast<NodeUserProfile*>(self);
                std::lock_guard<std::mutex> hold(test->events_lock);
                test->events.push_back(event);
            },
            this);
        ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
        // Drops whatever the sign-in raised, so every test starts with an empty list.
        TakeEvents();
    }
    // The event list and its lock are declared after device and so are destroyed before it;
    // unlinking first keeps a late event from writing into them.
    void TearDown() override { device.events.Link(nullptr, nullptr); }
    std::vector<osn_event> TakeEvents()
    {
        std::lock_guard<std::mutex> hold(events_lock);
        return std::exchange(events, {});
    }
    std::string Name() const
    {
        rt::String_Ref name = node.GetUserName();
        return std::string(name.Begin(), name.GetLength());
    }
};

TEST_F(NodeUserProfile, AProfileNameOver64BytesRefusesTheProfileAndOver63LeavesTheName)
{
    const std::string before = Name();
    // The cases run in order on one user, so each expected name builds on the one before. The
    // fourth name is 62 letters and a JSON escape: 64 characters as written but 63 bytes once
    // decoded, and it is taken, so the limit counts decoded bytes. A profile with no name, or with
    // no object in it, is accepted and leaves the name alone.
    struct Case
    {
        std::string profile;
        bool answer;
        std::string name; // after the call
    } cases[] = {
        {R"({"name":")" + std::string(65, 'n') + R"("})", false, before},
        {R"({"name":")" + std::string(64, 'n') + R"("})", true, before},
        {R"(text before {"name":"Ann \"A\""})", true, "Ann \"A\""},
        {R"({"name":")" + std::string(62, 'q') + R"(\n"})", true, std::string(62, 'q') + "\n"},
        {R"({"flag":3})", true, std::string(62, 'q') + "\n"},
        {"no object at all", true, std::string(62, 'q') + "\n"},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(node.UserSetProfile(rt::String_Ref(c.profile)), c.answer) << c.profile;
        EXPECT_EQ(Name(), c.name) << c.profile;
    }
}

TEST_F(NodeUserProfile, AnAvatarThatCannotBeReadIsTheSignedInUsersIdenticon)
{
    rt::String identicon;
    osn::Identicon(device.User().GetMyAddress(), identicon);
    const std::string own(identicon.Begin(), identicon.GetLength());
    EXPECT_EQ(node.UserGetAvatar(0), own) << "a new user's avatar file holds its identicon";
    EXPECT_EQ(node.UserGetAvatar(5), own) << "no such user";
    EXPECT_EQ(node.UserGetAvatar(-1), own);

    // The bytes are kept as given: this text is no real image, yet it comes back unchanged and is
    // what the user's avatar file holds.
    ASSERT_TRUE(node.UserSetAvatar(rt::String_Ref("png bytes"), true));
    EXPECT_EQ(node.UserGetAvatar(0), "png bytes");
    EXPECT_EQ(local_user_testing::Read(temp / "a/data/users/no_0/avatar"), "png bytes");

    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_EQ(node.UserGetAvatar(0), "png bytes") << "a readable file needs nobody signed in";
    EXPECT_EQ(node.UserGetAvatar(5), "") << "nobody signed in: no identicon";
    // Setting an avatar needs a signed-in user; the refused call leaves the stored file as it was.
    EXPECT_FALSE(node.UserSetAvatar(rt::String_Ref("other"), true));
    EXPECT_EQ(node.UserGetAvatar(0), "png bytes");
}

TEST_F(NodeUserProfile, ViewsListBindAndUnbindTheirContacts)
{
    osn::Contacts& book = node.GetContacts();
    osn::ContactBase* person = book._InsertContact(vyra_testing::MakePerson(node, 40));
    ASSERT_NE(person, nullptr);
    const osn_contact handle = osn_contact(person->Handle);
    // Asks the view for its contacts into a fresh list each time and looks for this one's handle.
    auto listed = [&](osn_view view)
    {
        std::vector<osn_contact> list;
        node.SocialViewPopulate(view, list);
        return std::find(list.begin(), list.end(), handle) != list.end();
    };
    // Unbinds the contact from both views first, so the checks don't depend on where inserting it
    // put it.
    for(osn_view view : {0, 1})
        node.SocialViewBind(view, handle, false);
    EXPECT_FALSE(node.SocialViewHas(0, handle));
    EXPECT_FALSE(listed(-3));
    node.SocialViewBind(0, handle, true);
    EXPECT_TRUE(node.SocialViewHas(0, handle));
    EXPECT_FALSE(node.SocialViewHas(1, handle));
    EXPECT_TRUE(listed(-3)) << "-3 is the current view, 0";
    EXPECT_TRUE(listed(0));
    EXPECT_FALSE(listed(1));
    node.SocialViewBind(0, handle, false);
    EXPECT_FALSE(node.SocialViewHas(0, handle));
    EXPECT_FALSE(listed(-3));
}

// Loads hand their bytes over in a block of osn_alloc; nothing held is 0 and null.
TEST_F(NodeUserProfile, RecordLoadsHandOverTheStoresBytes)
{
    vyra_testing::RecordPtr<osn::ContactUser> person(vyra_testing::MakePerson(node, 41));
    jxq::PublicKey data_key;
    std::memset(data_key.Bytes, 7, sizeof(data_key.Bytes));
    // The store script files records by slot and data key, so the person must carry the same 32
    // bytes as the key used below for the load to find the record.
    std::memcpy(person->DataKey, data_key.Bytes, 32);
    const osn_cdata none = node.LoadPublicDataFromDkvs(1, *person, nullptr);
    EXPECT_TRUE(none.length == 0 && none.data == nullptr);
    store.script.records[vyra_testing::FakeReplicatedStore::Script::Of(1, data_key)] = "profile";
    // Adopt takes over the block the load handed out; the empty answer above had no block to take.
    osn::osn_api_data held = osn::osn_api_data::Adopt(node.LoadPublicDataFromDkvs(1, *person, nullptr));
    EXPECT_EQ(std::string(static_cast<const char*>(held.data), held.length), "profile");

    jxq::ED_PrivateKey key;
    ASSERT_TRUE(device.User().SocialPrivateSK(key));
    // The 7 is the length of "private" without its terminating null. The record is saved in slot 9
    // and read back with the user's own private key; slot 8, never written, gives length 0.
    node.SavePrivateRecord(9, 1, "private", 7, 31);
    osn::osn_api_data own = osn::osn_api_data::Adopt(node.LoadPrivateDataFromDkvs(9, key, nullptr));
    EXPECT_EQ(std::string(static_cast<const char*>(own.data), own.length), "private");
    EXPECT_EQ(node.LoadPrivateDataFromDkvs(8, key, nullptr).length, 0u);
}

// The user's own records as the store reports their changes: events for the avatar, the profile
// and the system-alert account's version; nothing while the views are locked.
TEST_F(NodeUserProfile, ChangesOfTheUsersOwnRecordsRaiseTheirEvents)
{
    const jxq::PublicKey& public_key = device.User().GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
    const jxq::PublicKey& private_key = device.User().GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
    const jxq::PublicKey& alert = osn::settings::SystemAlertPublicDataKey();
    struct Case
    {
        // Key and slot must both match: slot 2 means the avatar under the public data key but
        // raises nothing under the private one.
        const jxq::PublicKey* key;
        uint32_t slot;
        std::vector<osn_event> raised;
    } cases[] = {
        {&public_key, 2, {osne_event_contact_avatar_changed}},
        {&public_key, 1, {osne_event_contact_profile_changed}},
        {&public_key, 3, {}},
        {&private_key, 2, {}},
        {&alert, 100, {osne_event_version_changed}},
        {&alert, 101, {}},
    };
    for(const Case& c : cases)
    {
        // Calls the node's handler directly, as a change reported by the store would.
        node.OnReplicatedValueUpdated(*c.key, c.slot);
        // Compares the whole list, so an extra event fails the case as well as a missing one.
        EXPECT_EQ(TakeEvents(), c.raised) << "slot " << c.slot;
    }
    device.Sessions().SocialViewClose();
    // Drops anything that closing the view raised itself, so the last check covers only the six
    // repeated updates.
    TakeEvents();
    for(const Case& c : cases)
        node.OnReplicatedValueUpdated(*c.key, c.slot);
    EXPECT_TRUE(TakeEvents().empty());
}
} // namespace
