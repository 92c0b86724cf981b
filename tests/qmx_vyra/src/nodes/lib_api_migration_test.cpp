// The C calls of a user's profile, records and views, of account migration and of the user's other
// devices: their not-started answers, and in a child process over a started node (a replicated
// store that keeps what it is given, migration and device services that a test script holds)
// their answers for a signed-in user, by the migration's role, state and mode.
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/nodes/account_migration.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/user_devices.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Only borrows the characters, so s must outlive the record. The length leaves out the terminating
// zero.
osn_cstr Cstr(const char* s) { return {uint32_t(std::strlen(s)), s}; }

// A migration service whose role, state, mode and account the test sets; it records its steps.
struct ScriptedMigration final : osn::AccountMigration
{
    // Plain fields behind the getters: a test changes them between calls, and the next C call sees
    // the new values at once.
    int role = 0, state = 0, mode = 0;
    // Three letters long, which the cases below use: a returned length of 3 means the account is
    // known.
    std::string name = "Ann";
    osn::ContactAddress address = {};
    bool keys_known = false;
    jxq::PublicKey data_key = {};
    // Compared as a whole list later, so the order of the steps and their exact wording both
    // matter.
    std::vector<std::string> steps;

    int GetRole() const override { return role; }
    int GetState() const override { return state; }
    int GetMode() const override { return mode; }
    std::string GetAccountName() const override { return name; }
    osn::ContactAddress GetAccountAddress() const override { return address; }
    bool GetAccountPublicDataKey(jxq::PublicKey& out) const override
    {
        // The key is written out even when the answer is false, so only the result tells whether
        // it may be used.
        out = data_key;
        return keys_known;
    }
    bool InitAsNewDevice(std::string& link) override
    {
        steps.push_back("new device");
        link = "link";
        return true;
    }
    bool InitAsNewDeviceWithMnemonic(const rt::String_Ref& words) override
    {
        steps.push_back("words " + std::string(words.Begin(), words.GetLength()));
        return true;
    }
    bool InitAsOldDevice(const rt::String_Ref& link, int migration_mode) override
    {
        // The mode is recorded with the link because the C call takes no mode; this shows which
        // one it passed on.
        steps.push_back("old device " + std::string(link.Begin(), link.GetLength()) + " " +
                        std::to_string(migration_mode));
        return true;
    }
    bool ConfirmOnOldDevice(const rt::String_Ref& passcode) override
    {
        steps.push_back("confirm " + std::string(passcode.Begin(), passcode.GetLength()));
        return true;
    }
    bool SetupAsNewAccount(const rt::String_Ref& passcode) override
    {
        steps.push_back("reborn " + std::string(passcode.Begin(), passcode.GetLength()));
        return true;
    }
    void Term() override { steps.push_back("term"); }
};

struct TwoDevices final : osn::UserDevices
{
    std::vector<osn_device_info> devices = std::vector<osn_device_info>(2);
    std::vector<std::string> orders;

    TwoDevices()
    {
        // Clears the raw bytes, padding included. The cast to void* keeps compilers from warning
        // about memset on a class type. Device 0 thus keeps an all-zero id, and device 1 differs
        // in its first byte only.
        std::memset(static_cast<void*>(devices.data()), 0, 2 * sizeof(osn_device_info));
        devices[0].state = 100;
        devices[1].device_id[0] = 1;
        devices[1].state = 1;
    }
    void Populate(std::vector<osn_device_info>& out) const override { out = devices; }
    bool GetDeviceInfo(const jxq::DhtAddress& device, osn_device_info& out) const override
    {
        // Devices are told apart by the first byte alone, so an id starting with 1 finds the
        // second device and others are unknown.
        if(device.Bytes[0] != 1)
            return false;
        out = devices[1];
        return true;
    }
    void Archive(const jxq::DhtAddress& device) override
    {
        orders.push_back("archive " + std::to_string(device.Bytes[0]));
    }
    void RemoteLogout(const jxq::DhtAddress& device) override
    {
        orders.push_back("logout " + std::to_string(device.Bytes[0]));
    }
    uint32_t GetOnlineCount() const override { return 1; }
};

std::string Bytes(const osn_cdata& d)
{
    // Copies the bytes and leaves the buffer with its owner; a null pointer becomes an empty
    // string.
    return d.data ? std::string(reinterpret_cast<const char*>(d.data), d.length) : "";
}

std::string Identicon(const osn::ContactAddress& address)
{
    rt::String image;
    osn::Identicon(address, image);
    return std::string(image.Begin(), image.GetLength());
}

TEST(MigrationCalls, NotStartedAnswers)
{
    // This test needs a process without a node, which is why the started case below runs in a
    // child.
    ASSERT_EQ(osn::StartedNode(), nullptr);
    const osn_cstr text = Cstr("x");
    // Values other than 0, so that a refused call writing zeros would be noticed: 7 + 7 must still
    // be 14 afterwards.
    unsigned score = 7, full = 7;
    EXPECT_EQ(osn_user_get_avatar(0).length, 0u);
    EXPECT_FALSE(osn_user_set_profile(&text));
    EXPECT_FALSE(osn_user_set_avatar(nullptr));
    EXPECT_EQ(osn_user_create_link(0).length, 0u);
    EXPECT_FALSE(osn_user_data_healthy(&score, &full));
    EXPECT_EQ(score + full, 14u) << "untouched";
    EXPECT_EQ(osn_user_kvs4_sk().length, 0u);
    EXPECT_EQ(osn_social_view_populate(-3).count, 0u);
    osn_social_view_bind(0, 17);
    osn_social_view_unbind(0, 17);
    EXPECT_FALSE(osn_social_view_has(0, 17));
    EXPECT_EQ(osn_migrate_start_on_new_device().length, 0u);
    EXPECT_FALSE(osn_migrate_start_on_new_device_with_mnemonic(&text));
    EXPECT_FALSE(osn_migrate_start_on_old_device(&text));
    EXPECT_FALSE(osn_migrate_confirm_on_old_device(nullptr));
    EXPECT_EQ(osn_migrate_get_progress(), 0);
    // Without a node the state is 7, whereas a started node without a migration service answers 0.
    EXPECT_EQ(osn_migrate_get_state(), 7);
    EXPECT_FALSE(osn_migrate_is_login());
    EXPECT_EQ(osn_migrate_account_name_on_new_device().length, 0u);
    EXPECT_EQ(osn_migrate_account_avatar_on_new_device(nullptr).length, 0u);
    osn_migrate_stop();
    EXPECT_FALSE(osn_migrate_reset_passcode(&text, 0));
    EXPECT_FALSE(osn_migrate_reborn(&text));
    jxq::DhtAddress device = {};
    osn_device_info info;
    EXPECT_EQ(osn_device_remote_login_populate().count, 0u);
    EXPECT_FALSE(osn_device_remote_login_state(&device, &info));
    osn_device_remote_login_archive(&device);
    osn_device_remote_logout(&device);
    EXPECT_EQ(osn_device_remote_online_count(), 0);
    // The counter is back at 0 after all these calls, so none of the early returns leaves it
    // raised.
    EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 0);
}

// The callback is a plain function pointer and ignores its first argument, so its results go into
// globals. The bytes are copied during the call and do not depend on data remaining valid.
int g_fetched = 0;
std::string g_fetched_bytes;
void OnFetched(void*, osn_cdata* data)
{
    g_fetched++;
    g_fetched_bytes = data ? Bytes(*data) : "";
}

// In a child: the calls over a started node whose user is signed in.
void CallsOverASignedInUser(const std::string& folder)
{
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    // The settings folder and the fake store have to be in place before osn_init starts the node.
    // The store's maker stays in scope until after osn_term.
    vyra_testing::FakeReplicatedStoreMaker store;
    const std::string data = folder + "/data";
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    const osn_cstr main = Cstr("main");
    CHILD_CHECK(osn_user_create(&main, 0));
    osn::LocalUser& user = node.GetLocalUser();

    // The user's data health from the expiries of the avatar, the profile and the contact
    // database: a day is 1000 units, 31 days and an hour left on each make the best figures.
    unsigned score = 7, full = 7;
    // With no expiries scripted both figures become 0, which also shows that the starting 7s are
    // overwritten.
    CHILD_CHECK(osn_user_data_healthy(&score, &full) && score == 0 && full == 0);
    // In milliseconds: 31 days are 2,678,400,000, beyond a signed 32-bit integer, hence the LL.
    // The extra hour keeps at least 31 whole days left while the clock runs on between here and
    // the checks.
    const int64_t later = node.GetNetworkTime() + 31LL * 86'400'000 + 3'600'000;
    using Script = vyra_testing::FakeReplicatedStore::Script;
    const jxq::PublicKey& public_key = user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
    const jxq::PublicKey& private_key = user.GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
    // Three records count: number 1 under the public and the private key, and number 2 under the
    // public key. With two of the three at their best the score is 2000 / 3, rounded to 667, and
    // full stays 0; the third brings 1000 and 1.
    store.script.expiries[Script::Of(1, public_key)] = later;
    store.script.expiries[Script::Of(1, private_key)] = later;
    CHILD_CHECK(osn_user_data_healthy(&score, &full) && score == 667 && full == 0);
    store.script.expiries[Script::Of(2, public_key)] = later;
    CHILD_CHECK(osn_user_data_healthy(&score, &full) && score == 1000 && full == 1);

    // The "KVS4" key, a copy of the user's own.
    osn::osn_api_data kvs4 = osn::osn_api_data::Adopt(osn_user_kvs4_sk());
    jxq::ED_PrivateKey key;
    CHILD_CHECK(user.Kvs4IdPrivateSK(key) && kvs4.length == 64 && std::memcmp(kvs4.data, key.Bytes, 64) == 0);
    // No avatar has been stored yet, so the answer is the identicon drawn from the address. This
    // has to come before osn_user_set_avatar below.
    CHILD_CHECK(Bytes(osn_user_get_avatar(0)) == Identicon(user.GetMyAddress()));
    const osn_cstr profile = Cstr(R"({"name":"Bea"})");
    CHILD_CHECK(osn_user_set_profile(&profile) && std::string(osn_user_get_name(0).text, 3) == "Bea");
    const std::string png = "png";
    const osn_cdata image = {uint32_t(png.size()), reinterpret_cast<const uint8_t*>(png.data())};
    CHILD_CHECK(osn_user_set_avatar(&image) && Bytes(osn_user_get_avatar(0)) == "png");
    const osn::api_str connect = osn::api_str::Adopt(osn_user_create_link(3600));
    CHILD_CHECK(osn::QRLinks::Recognize(rt::String_Ref(static_cast<const char*>(connect.data),
                                                       connect.length)) == osne_qrlink_anonymous_greeting);
    osn_contact_list list = osn_social_view_populate(-3);
    // An empty list may come with or without a buffer; only a list with entries must have one.
    CHILD_CHECK(list.count == 0 || list.items != nullptr);
    osn_free(list.items);

    // Migration: the state, the sign-in mode and the account by role, state and mode.
    CHILD_CHECK(osn_migrate_get_state() == 0 && !osn_migrate_is_login());
    ScriptedMigration migration;
    std::memset(migration.address.Bytes, 5, 32);
    // The node is given a bare pointer to a local object, so it has to be taken back before this
    // function ends.
    node.SetAccountMigration(&migration);
    struct Case
    {
        int role, state, mode;
        int pages_state;
        // Role 0 hides the service's state: 5 is reported as 0. Role 1 counts as a login in mode 0
        // but not in mode 1, while role 4 does so in mode 1. The account is unknown to role 1 at
        // state 1 and known at state 4; role 2 at state 3 does not know it either.
        bool login, knows_account;
    } cases[] = {
        {0, 5, 0, 0, false, false}, {1, 1, 0, 1, true, false}, {1, 4, 1, 4, false, true},
        {2, 3, 1, 3, false, false}, {3, 6, 1, 6, false, true}, {4, 5, 1, 5, true, true},
    };
    for(const Case& c : cases)
    {
        migration.role = c.role, migration.state = c.state, migration.mode = c.mode;
        CHILD_CHECK(osn_migrate_get_state() == c.pages_state);
        CHILD_CHECK(osn_migrate_is_login() == c.login);
        CHILD_CHECK((osn_migrate_account_name_on_new_device().length == 3) == c.knows_account);
        // A null fetch is allowed: the avatar then comes back only as the return value, with no
        // callback.
        osn::osn_api_data avatar =
            osn::osn_api_data::Adopt(osn_migrate_account_avatar_on_new_device(nullptr));
        CHILD_CHECK((avatar.length > 0) == c.knows_account);
    }
    // The account's avatar: its identicon, handed at once to the fetch while its keys are unknown;
    // its stored record once they are known.
    migration.role = 1, migration.state = 5;
    const osn_async_data_fetch fetch = {&OnFetched, nullptr, 1000};
    osn::osn_api_data avatar = osn::osn_api_data::Adopt(osn_migrate_account_avatar_on_new_device(&fetch));
    CHILD_CHECK(Bytes({avatar.length, static_cast<const uint8_t*>(avatar.data)}) ==
                Identicon(migration.address));
    // The callback has already run by the time the call returns, exactly once and with the same
    // bytes as the returned avatar.
    CHILD_CHECK(g_fetched == 1 && g_fetched_bytes == Identicon(migration.address));
    migration.keys_known = true;
    std::memset(migration.data_key.Bytes, 6, 32);
    // The avatar is looked up as record 2 under the account's public data key, so the key must be
    // set before the record is filed under it.
    store.script.records[Script::Of(2, migration.data_key)] = "their avatar";
    osn::osn_api_data theirs = osn::osn_api_data::Adopt(osn_migrate_account_avatar_on_new_device(&fetch));
    CHILD_CHECK(Bytes({theirs.length, static_cast<const uint8_t*>(theirs.data)}) == "their avatar");
    // The count is still 1: a record that is at hand is returned directly and the callback is not
    // called a second time.
    CHILD_CHECK(g_fetched == 1);

    // The steps go to the service; a passcode is reset only on a new device that is done.
    const osn_cstr words = Cstr("w"), link = Cstr("l");
    osn::api_str shown = osn::api_str::Adopt(osn_migrate_start_on_new_device());
    CHILD_CHECK(std::string(static_cast<const char*>(shown.data), shown.length) == "link");
    CHILD_CHECK(osn_migrate_start_on_new_device_with_mnemonic(&words) &&
                osn_migrate_start_on_old_device(&link) && osn_migrate_confirm_on_old_device(nullptr) &&
                osn_migrate_reborn(&main));
    osn_migrate_stop();
    // The 1 after the link is a mode the C call supplied itself. "confirm " ends in a space
    // because the null passcode arrived as an empty text.
    CHILD_CHECK((migration.steps == std::vector<std::string>{"new device", "words w", "old device l 1",
                                                             "confirm ", "reborn main", "term"}));
    const osn_cstr fresh = Cstr("fresh");
    // Role 2 is refused even at state 6, and role 3 is refused at state 5; only role 3 together
    // with state 6 passes. The refused tries come first, since the accepted one really changes the
    // passcode from "main" to "fresh".
    migration.role = 2, migration.state = 6;
    CHILD_CHECK(!osn_migrate_reset_passcode(&fresh, 0));
    migration.role = 3, migration.state = 5;
    CHILD_CHECK(!osn_migrate_reset_passcode(&fresh, 0));
    migration.state = 6;
    // Verification runs after the reset because && evaluates from left to right, so it tests the
    // new passcode.
    CHILD_CHECK(osn_migrate_reset_passcode(&fresh, 0) && osn_user_verify_passcode(&fresh));

    // Devices, only while a user is signed in.
    TwoDevices devices;
    node.SetUserDevices(&devices);
    osn_device_list listed = osn_device_remote_login_populate();
    CHILD_CHECK(listed.count == 2 && listed.items[0].state == 100 && listed.items[1].state == 1);
    // The entries lie in a single array, so one osn_free releases the whole list.
    osn_free(listed.items);
    jxq::DhtAddress other = {};
    other.Bytes[0] = 1;
    osn_device_info info;
    // info starts uninitialised; && makes sure its state is read only when the call reported
    // success.
    CHILD_CHECK(osn_device_remote_login_state(&other, &info) && info.state == 1);
    osn_device_remote_login_archive(&other);
    osn_device_remote_logout(&other);
    CHILD_CHECK(osn_device_remote_online_count() == 1);
    CHILD_CHECK((devices.orders == std::vector<std::string>{"archive 1", "logout 1"}));

    // While the fence is up the counted calls touch nothing.
    CHILD_CHECK(osn::RaiseUserCallFence());
    // The link and both output pointers are valid here and a user is signed in, so the fence alone
    // causes these refusals.
    CHILD_CHECK(!osn_user_data_healthy(&score, &full) && osn_device_remote_online_count() == 0 &&
                !osn_migrate_start_on_old_device(&link) && osn_user_kvs4_sk().length == 0);
    // Has to come down before the calls below, or their empty answers would show the fence and not
    // the logout.
    osn::LowerUserCallFence();
    // Still the six steps from before: the refused start on the old device never reached the
    // service.
    CHILD_CHECK(migration.steps.size() == 6);

    CHILD_CHECK(osn_user_logout());
    // The device service is still attached at this point, so these empty answers come from the
    // missing user and not from a missing service.
    CHILD_CHECK(osn_device_remote_online_count() == 0 && osn_device_remote_login_populate().count == 0);
    CHILD_CHECK(devices.orders.size() == 2);
    // Both services are locals of this function, so the node must let go of them; this is done
    // before osn_term shuts it down.
    node.SetUserDevices(nullptr);
    node.SetAccountMigration(nullptr);
    osn_term();
}

TEST(MigrationCalls, OverASignedInUser)
{
    testing_support::TempFolder temp;
    // The node, its environment variable and the service pointers stay inside the child, so the
    // not-started test finds no node whichever of the two runs first.
    RunInChild([&] { CallsOverASignedInUser(temp.path); });
}
} // namespace
