#include "qmx_vyra/src/nodes/lib_api_user.h"

#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/user_sessions.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/held_counted_call.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace local_user_testing;

namespace
{
// A C string over a literal, which outlives the call.
osn_cstr Cstr(const char* s) { return {uint32_t(std::strlen(s)), s}; }

TEST(UserCalls, NotStartedAnswers)
{
    ASSERT_EQ(osn::StartedNode(), nullptr);
    const osn_cstr passcode = Cstr("main");
    EXPECT_EQ(osn_user_count(), 0);
    EXPECT_EQ(osn_user_get_name(0).length, 0u);
    EXPECT_EQ(osn_user_get_index(), -1);
    EXPECT_FALSE(osn_user_create(&passcode, 0));
    EXPECT_FALSE(osn_user_login(0, &passcode));
    EXPECT_EQ(osn_user_autologin_available(-1), -1);
    EXPECT_FALSE(osn_user_autologin(-1));
    EXPECT_FALSE(osn_user_logout());
    EXPECT_FALSE(osn_user_change_passcode(&passcode, &passcode));
    EXPECT_FALSE(osn_user_verify_passcode(&passcode));
    EXPECT_EQ(osn_user_get_mnemonic(&passcode).length, 0u);
    EXPECT_FALSE(osn_user_nuke(&passcode));
    EXPECT_FALSE(osn_user_remove(0));
    EXPECT_FALSE(osn_user_is_passcode_outofsync());
    osn_user_sync_passcodes();
    EXPECT_EQ(osn_user_signature(nullptr).length, 0u);
    EXPECT_FALSE(osn_social_view_open(&passcode));
    osn_social_view_close();
    EXPECT_EQ(osn_social_view_get(), -1);
    EXPECT_FALSE(osn_social_view_delete(&passcode));
    EXPECT_EQ(osn_social_view_create(&passcode, true), -1);
    EXPECT_EQ(osn_social_view_mastermode(true), -1);
    EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 0);
}

TEST(UserCalls, MnemonicCompletionNeedsNoNode)
{
    const std::string first(jxq::_details::g_MnemonicDict[0].Begin(), 3);
    const osn_cstr prefix = {uint32_t(first.size()), first.data()};
    osn_cstr out[4] = {};
    int found = osn_sys_mnemonic_autocomplete(&prefix, out, 4);
    ASSERT_GE(found, 1);
    EXPECT_EQ(
        std::string(out[0].text, out[0].length),
        std::string(jxq::_details::g_MnemonicDict[0].Begin(), jxq::_details::g_MnemonicDict[0].GetLength()));
    osn_cstr untouched[1] = {{7, "x"}};
    EXPECT_EQ(osn_sys_mnemonic_autocomplete(&prefix, untouched, 0), 0);
    EXPECT_EQ(untouched[0].length, 7u);
    EXPECT_EQ(osn_sys_mnemonic_autocomplete(nullptr, out, 4), 0);
    const osn_cstr none = Cstr("zzzz");
    EXPECT_EQ(osn_sys_mnemonic_autocomplete(&none, out, 4), 0);
}

// In a child: a started node whose user calls reach sessions over recording modules.
void CountedCallsAgainstTheSignOut(const std::string& data)
{
    UseProcessOptions("-node");
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    RecordingHost host;
    RecordingModules modules;
    osn::CredentialKeychain keychain(rt::String_Ref(data + "/keychain"));
    osn::LocalUser user(host, keychain);
    osn::UserSessions sessions(user, modules, host, keychain, data, data);
    osn::SetUserCallTarget(&sessions, &user);

    const osn_cstr main = Cstr("main"), wrong = Cstr("wrong");
    CHILD_CHECK(osn_user_create(&main, 0));
    CHILD_CHECK(osn_user_count() == 1);
    CHILD_CHECK(osn_user_get_index() == 0);
    CHILD_CHECK(osn_user_verify_passcode(&main) && !osn_user_verify_passcode(&wrong));
    CHILD_CHECK(osn_user_get_mnemonic(&main).length > 0);
    CHILD_CHECK(osn_user_signature(nullptr).length == 128);
    CHILD_CHECK(osn_social_view_get() == 0);

    // While the fence is up, counted calls answer their refused value and touch nothing.
    CHILD_CHECK(osn::RaiseUserCallFence());
    modules.Take();
    CHILD_CHECK(!osn_user_verify_passcode(&main));
    CHILD_CHECK(!osn_user_create(&main, 0));
    CHILD_CHECK(osn_social_view_get() == -1);
    CHILD_CHECK(osn_user_get_index() == -1);
    CHILD_CHECK(modules.Take().empty());
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == -10000);
    osn::LowerUserCallFence();
    CHILD_CHECK(osn_user_count() == 1);

    // A sign-out beside a running counted call answers false and leaves the counter; afterwards
    // it goes through.
    vyra_testing::HeldCountedCall call;
    CHILD_CHECK(!osn_user_logout());
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 1);
    CHILD_CHECK(osn_user_get_index() == 0);
    call.Release();
    CHILD_CHECK(osn_user_logout());
    CHILD_CHECK(osn_user_get_index() == -1);
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
    CHILD_CHECK(osn_user_login(0, &main));
    CHILD_CHECK(osn_user_logout());
    osn::SetUserCallTarget(nullptr, nullptr);
    osn_term();
}

TEST(UserCalls, CountedCallsAgainstTheSignOut)
{
    testing_support::TempFolder temp;
    RunInChild([&] { CountedCallsAgainstTheSignOut(temp / "data"); });
}
} // namespace

namespace
{
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// In a child: a real node (its own replicated store) that makes a user, signs out, and signs in
// again by passcode and by the sealed credential the passcode sign-in left.
void SignInAgainOverARealNode(const std::string& folder)
{
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    const std::string data = folder + "/data";
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    const osn_cstr main = Cstr("main"), wrong = Cstr("wrong");

    CHILD_CHECK(osn_user_count() == 0 && osn_user_get_index() == -1);
    CHILD_CHECK(osn_user_create(&main, 0));
    CHILD_CHECK(osn_user_count() == 1 && osn_user_get_index() == 0 && osn_social_view_get() == 0);
    const osn::ContactAddress address = node.GetMyAddress();
    // The new user's contact database went to the real store and reads back.
    std::string database;
    CHILD_CHECK(node.LoadPrivateRecord(1, database) && !database.empty());

    CHILD_CHECK(osn_user_logout() && osn_user_get_index() == -1 && node.GetMyAddress().IsZero());
    CHILD_CHECK(!osn_user_login(0, &wrong) && osn_user_get_index() == -1);
    CHILD_CHECK(osn_user_autologin_available(-1) == -1 && !osn_user_autologin(-1));

    // A passcode sign-in seals the credential under the keychain's key, outside the data folder.
    CHILD_CHECK(osn_user_login(0, &main) && osn_user_get_index() == 0 && node.GetMyAddress() == address);
    CHILD_CHECK(node.LoadPrivateRecord(1, database) && !database.empty());
    CHILD_CHECK(osn_user_autologin_available(-1) == 0 && osn_user_autologin_available(0) == 0);
    CHILD_CHECK(Exists(folder + "/config/Quorvel/credential.key"));
    CHILD_CHECK(std::filesystem::status(folder + "/config/Quorvel/credential.key").permissions() ==
                (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));

    // The credential signs the user in again (the sign-in before it is ended first).
    CHILD_CHECK(osn_user_autologin(-1) && osn_user_get_index() == 0 && node.GetMyAddress() == address);
    CHILD_CHECK(osn_social_view_get() == 0 && osn_user_verify_passcode(&main));

    // The C interface's sign-out clears every credential; a stop with a user signs out first.
    CHILD_CHECK(osn_user_logout() && osn_user_autologin_available(-1) == -1);
    CHILD_CHECK(!Exists(data + "/latest.cred") && !Exists(data + "/users/no_0/latest.cred"));
    CHILD_CHECK(osn_user_login(0, &main));
    osn_term();
    CHILD_CHECK(!Exists(data + "/users/no_0/latest.cred"));
}

TEST(UserCalls, OverARealNodeAUserSignsInAgainByPasscodeAndByCredential)
{
    testing_support::TempFolder temp;
    RunInChild([&] { SignInAgainOverARealNode(temp.path); });
}
} // namespace
