/*
 * Exercises the whole life of a user, from creation and migration through sign-in, auto-login and
 * view changes to sign-out and removal, on real files in a temporary folder. The host and the
 * modules record what they are asked to do, in order, and a test compares that log with the
 * expected one. Take() hands over the log and empties it, so it is also called just before a step
 * whose entries alone matter. Users, credential records and the host's clock carry over from step
 * to step within a test.
 */
#include "qmx_vyra/src/nodes/user_sessions.h"

#include "qmx_vyra/src/base/user_storage.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace local_user_testing;

namespace
{
// The full log of a successful sign-in, compared for equality, so both the order and the last
// three entries, which have no "start" in front, count.
const std::vector<std::string> STARTS = {
    "start store",       "start contacts",  "start tunnels", "start devices",
    "start chats",       "start discovery", "start feed",    "start call session",
    "start preferences", "data sync",       "replay",        "location"};
// The first nine entries of STARTS backwards. Data sync is not here because its stop is logged
// earlier, next to "cancel".
const std::vector<std::string> STOPS = {"stop preferences", "stop call session", "stop feed",
                                        "stop discovery",   "stop chats",        "stop devices",
                                        "stop tunnels",     "stop contacts",     "stop store"};

// Declaration order matters: the folder comes first because the keychain and the sessions are
// built from its paths, and the sessions come last because they are given all the other members.
class UserSessionsTest : public testing::Test
{
protected:
    testing_support::TempFolder folder;
    RecordingHost host;
    RecordingModules modules;
    osn::CredentialKeychain keychain{rt::String_Ref(folder / "keychain")};
    osn::LocalUser user{host, keychain};
    osn::UserSessions sessions{user, modules, host, keychain, folder / "data", folder / "cache"};

    // Only the cache folder is made beforehand; the tree under data/users appears when a user is
    // created.
    void SetUp() override { std::filesystem::create_directories(folder / "cache"); }

    // User `index` made with passcode "main" and, through a migrated record, views 3 ("work").
    void MakeUser(uint8_t seed_byte)
    {
        // Different seed bytes give different users, numbered by the order of the calls: 0 first,
        // then 1. Each is signed out again, so a test starts with nobody signed in.
        jxq::MrcRootSecretSeed seed = SeedOf(seed_byte);
        ASSERT_TRUE(sessions.UserCreate(rt::String_Ref("main"), 0, &seed));
        ASSERT_TRUE(sessions.UserLogout(false));
    }
    std::vector<std::string> Logout()
    {
        // Drops whatever was logged earlier, so that the returned list holds this sign-out alone.
        modules.Take();
        EXPECT_TRUE(sessions.UserLogout(false));
        return modules.Take();
    }
};

TEST_F(UserSessionsTest, CreateStartsInOrderAndSignOutStopsInReverse)
{
    ASSERT_TRUE(sessions.UserCreate(rt::String_Ref("main"), 7));
    EXPECT_EQ(modules.Take(), STARTS);
    EXPECT_EQ(sessions.GetUserNumber(), 0);
    EXPECT_TRUE(sessions.IsUserReady());
    EXPECT_EQ(user.GetCurrentView(), 0);
    osn::LocalUserIntro intro;
    ASSERT_TRUE(osn::ReadIntro(folder / "data/users/no_0/intro", intro));
    EXPECT_EQ(std::memcmp(intro.address, user.GetMyAddress().Bytes, 32), 0);
    EXPECT_EQ(sessions.UserFind(user.GetMyAddress()), 0);
    // Drops the events of the sign-in, so that LOGOUT is the only one left to compare below.
    host.Take();

    // The whole sign-out is eleven entries: these two, then the nine stops.
    std::vector<std::string> stop = {"cancel", "stop data sync"};
    stop.insert(stop.end(), STOPS.begin(), STOPS.end());
    EXPECT_EQ(Logout(), stop);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{LOGOUT}));
    EXPECT_EQ(sessions.GetUserNumber(), -1);
    EXPECT_FALSE(sessions.IsUserReady());
    EXPECT_FALSE(user.HasKeys());
    // With nobody signed in, a sign-out stops nothing.
    EXPECT_EQ(Logout(), (std::vector<std::string>{"cancel", "stop data sync"}));
}

TEST_F(UserSessionsTest, AFailedStepUnwindsWhatStarted)
{
    // Chats is the fifth start. Its attempt is logged but it gets no stop of its own; the four
    // modules started before it are stopped, last one first.
    modules.fail_step = "chats";
    EXPECT_FALSE(sessions.UserCreate(rt::String_Ref("main"), 0));
    EXPECT_EQ(modules.Take(), (std::vector<std::string>{"start store", "start contacts", "start tunnels",
                                                        "start devices", "start chats", "stop devices",
                                                        "stop tunnels", "stop contacts", "stop store"}));
    EXPECT_EQ(sessions.GetUserNumber(), -1);
    EXPECT_FALSE(sessions.IsUserReady());
    EXPECT_FALSE(user.HasKeys());
    EXPECT_TRUE(std::filesystem::exists(folder / "data/users/no_0/views")) << "a created user stays";

    // A step whose answer is ignored does not stop the sign-in.
    modules.fail_step = "discovery";
    // Signs in to the user left on disk by the failed creation above. The full list shows that the
    // steps after discovery still ran.
    ASSERT_TRUE(sessions.UserLogin(0, rt::String_Ref("main")));
    EXPECT_EQ(modules.Take(), STARTS);
    EXPECT_TRUE(sessions.IsUserReady());

    // The store failing unwinds nothing but the user.
    ASSERT_TRUE(sessions.UserLogout(false));
    modules.fail_step = "store";
    // Removes the entries of the sign-out just above, which would otherwise come first in the
    // list.
    modules.Take();
    EXPECT_FALSE(sessions.UserLogin(0, rt::String_Ref("main")));
    EXPECT_EQ(modules.Take(), (std::vector<std::string>{"start store", "cancel", "stop data sync"}));
    EXPECT_FALSE(user.HasKeys());
}

TEST_F(UserSessionsTest, SignOutWaitsForMediaTasks)
{
    ASSERT_TRUE(sessions.UserCreate(rt::String_Ref("main"), 0));
    modules.Take();
    modules.media_busy = 1;
    EXPECT_FALSE(sessions.UserLogout(false));
    EXPECT_EQ(modules.Take(), (std::vector<std::string>{"cancel", "stop data sync"}))
        << "no module was stopped";
    // The refused sign-out leaves a state in between: no longer ready, but with the user number
    // and the keys still held, so that it can be tried again.
    EXPECT_FALSE(sessions.IsUserReady());
    EXPECT_EQ(sessions.GetUserNumber(), 0);
    EXPECT_TRUE(user.HasKeys());

    // A new sign-in retries the sign-out every 100 ms until it goes through.
    modules.media_busy = 2;
    ASSERT_TRUE(sessions.UserLogin(0, rt::String_Ref("main")));
    // With 2 set, two tries are refused, each followed by a pause, and the third succeeds.
    EXPECT_EQ(modules.pauses, (std::vector<uint32_t>{100, 100}));
}

TEST_F(UserSessionsTest, PasscodeSignInOpensTheMainViewAndKeepsCredentials)
{
    MakeUser(3);
    // A second user, moved from another device, with views 0 ("main") and 3 ("work").
    osn::LocalUserMigrated record;
    // Clears the fields not filled in below. The cast to void* keeps the compiler from warning
    // about memset on a class type.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    jxq::MrcRootSecretSeed seed = SeedOf(5);
    jxq::MrcKeyPair identity;
    // The address in the record has to be the public key that its own seed yields, so both come
    // from this one seed.
    ASSERT_TRUE(seed.DeriveSocialIdKeypair(identity));
    std::memcpy(record.address, identity.GetPublicKey().Bytes, 32);
    std::memcpy(record.seed, seed.Bytes, 28);
    record.view = 3;
    // The last value of each entry is the view its passcode belongs to, 0 and 3 here.
    record.passcodes[0] = {Hash("main"), 0, 0};
    record.passcodes[1] = {Hash("work"), 0, 3};
    record.count = 2;
    ASSERT_TRUE(sessions.UserMigrate(rt::String_Ref("Bo"), record));
    EXPECT_EQ(sessions.GetUserNumber(), 1);
    // After a migration the view named in the record is open, unlike after the passcode sign-in
    // below.
    EXPECT_EQ(user.GetCurrentView(), 3);
    ASSERT_TRUE(sessions.UserLogout(false));

    ASSERT_TRUE(sessions.UserLogin(1, rt::String_Ref("work")));
    EXPECT_EQ(user.GetCurrentView(), 0) << "view 0, whatever the passcode's view";
    EXPECT_TRUE(std::filesystem::exists(sessions.GetCredentialPath(1)));
    // Index -1 stands for the record in the cache, which auto-login uses when no user is named; it
    // answers with the number of the user it belongs to, 1 here.
    EXPECT_TRUE(std::filesystem::exists(sessions.GetCredentialPath(-1)));
    EXPECT_EQ(sessions.UserAutoLoginAvailable(-1), 1);
    EXPECT_EQ(sessions.UserGetName(1), "Bo");

    // A wrong passcode keeps the user signed in and wipes that user's credentials.
    modules.Take();
    EXPECT_FALSE(sessions.UserLogin(1, rt::String_Ref("wrong")));
    EXPECT_EQ(sessions.GetUserNumber(), 1);
    EXPECT_TRUE(sessions.IsUserReady());
    // The passcode is checked before anything is stopped, so the running session logs nothing.
    EXPECT_TRUE(modules.Take().empty());
    EXPECT_FALSE(std::filesystem::exists(sessions.GetCredentialPath(1)));
    // The cache record goes too, since it belonged to the same user.
    EXPECT_FALSE(std::filesystem::exists(sessions.GetCredentialPath(-1)));
    EXPECT_EQ(sessions.UserAutoLoginAvailable(-1), -1);

    // Signing in another user signs this one out first.
    ASSERT_TRUE(sessions.UserLogin(0, rt::String_Ref("main")));
    EXPECT_EQ(sessions.GetUserNumber(), 0);
}

TEST_F(UserSessionsTest, AutoLoginRestoresTheSignInTimeAndExpires)
{
    MakeUser(3);
    MakeUser(4);
    const int64_t signed_in_at = host.now;
    ASSERT_TRUE(sessions.UserLogin(1, rt::String_Ref("main")));
    ASSERT_TRUE(sessions.UserLogin(0, rt::String_Ref("main"))); // the cache now names user 0
    // Moves the clock on so that the restored sign-in time can be told from the current one.
    host.now += 3'600'000;
    // Passing false keeps the credential records, which the auto-login below depends on.
    ASSERT_TRUE(sessions.UserLogout(false));
    EXPECT_EQ(sessions.UserAutoLoginAvailable(-1), 0);
    EXPECT_EQ(sessions.UserAutoLoginAvailable(1), 1);

    ASSERT_TRUE(sessions.UserAutoLogin(1));
    EXPECT_EQ(sessions.GetUserNumber(), 1);
    EXPECT_EQ(sessions.GetSignInTime(), signed_in_at);
    EXPECT_EQ(sessions.UserAutoLoginAvailable(-1), 1) << "the user's own record was copied to the cache";

    // The limit itself is already too late: a record is valid only while less than the lifetime
    // has passed.
    host.now = signed_in_at + osn::CREDENTIAL_LIFETIME;
    EXPECT_EQ(sessions.UserAutoLoginAvailable(1), -1) << "expired";
    // A sign-out that clears auto-login wipes every user's record.
    host.now = signed_in_at;
    // The clock was set back first, so the -1 answers below come from the wiping and not from
    // expiry.
    ASSERT_TRUE(sessions.UserLogout(true));
    EXPECT_EQ(sessions.GetSignInTime(), 0);
    EXPECT_EQ(sessions.UserAutoLoginAvailable(0), -1);
    EXPECT_EQ(sessions.UserAutoLoginAvailable(1), -1);
    EXPECT_FALSE(sessions.UserAutoLogin(1));
    EXPECT_EQ(sessions.GetUserNumber(), -1);
}

TEST_F(UserSessionsTest, CountAndFindStopAtTheFirstGap)
{
    MakeUser(3);
    MakeUser(4);
    ASSERT_TRUE(sessions.UserLogin(1, rt::String_Ref("main")));
    osn::ContactAddress second = user.GetMyAddress();
    ASSERT_TRUE(sessions.UserLogout(false));
    // With no_0, no_1 and no_3 present, counting ends at the missing no_2 and gives 2.
    std::filesystem::create_directories(folder / "data/users/no_3");
    EXPECT_EQ(sessions.UserCount(), 2);
    EXPECT_EQ(sessions.UserFind(second), 1);
    // Leaves no_0, no_2 and no_3, so only user 0 is reached although the second user's files still
    // exist.
    std::filesystem::rename(folder / "data/users/no_1", folder / "data/users/no_2");
    EXPECT_EQ(sessions.UserCount(), 1);
    EXPECT_EQ(sessions.UserFind(second), -1) << "no_2 lies past the gap";
}

TEST_F(UserSessionsTest, RemovalRenumbersWithoutAGap)
{
    for(int i = 0; i < 4; i++)
    {
        std::filesystem::create_directories(folder / ("data/users/no_" + std::to_string(i)));
        // The name file starts with a UTF-8 byte order mark, which UserGetName must leave out:
        // "user0" is expected, without the three bytes.
        folder.Put("data/users/no_" + std::to_string(i) + "/username",
                   "\xEF\xBB\xBFuser" + std::to_string(i));
    }
    // Two kept-alive values to release: slots 2 and 1.
    std::string keys(64, '\0');
    // The file holds two 32-byte keys, and the last byte of each gives its slot: byte 31 for the
    // first, byte 63 for the second.
    keys[31] = 2;
    keys[63] = 1;
    folder.Put("data/users/no_1/keys", keys);
    ASSERT_TRUE(sessions.UserRemove(1, true));
    EXPECT_EQ(modules.released_slots, (std::vector<int>{2, 1}));
    // no_1 is gone, no_2 has become no_1 and no_3 has become no_2.
    EXPECT_EQ(sessions.UserCount(), 3);
    EXPECT_EQ(sessions.UserGetName(0), "user0");
    EXPECT_EQ(sessions.UserGetName(1), "user2");
    EXPECT_EQ(sessions.UserGetName(2), "user3");
    for(const auto& entry : std::filesystem::directory_iterator(folder / "data/users"))
        EXPECT_EQ(entry.path().filename().string().find("_remove"), std::string::npos) << "the tree went";
    EXPECT_FALSE(sessions.UserRemove(3, false)) << "no such user";
    EXPECT_FALSE(sessions.UserRemove(-1, false));
}

TEST_F(UserSessionsTest, TheSignedInUserAndThoseBeforeItAreNotRemoved)
{
    MakeUser(3);
    MakeUser(4);
    ASSERT_TRUE(sessions.UserLogin(1, rt::String_Ref("main")));
    EXPECT_FALSE(sessions.UserRemove(1, false));
    EXPECT_FALSE(sessions.UserRemove(0, false)) << "renumbering would move the signed-in user's files";
    EXPECT_EQ(sessions.UserCount(), 2);
    // Nuking needs the open view's passcode, signs out, then removes.
    EXPECT_FALSE(sessions.UserNuke(rt::String_Ref("wrong")));
    // The right passcode removes even the signed-in user, which UserRemove refused above.
    ASSERT_TRUE(sessions.UserNuke(rt::String_Ref("main")));
    EXPECT_EQ(sessions.GetUserNumber(), -1);
    EXPECT_EQ(sessions.UserCount(), 1);
    // The two calls together pause once, for 200.
    EXPECT_EQ(modules.pauses, (std::vector<uint32_t>{200}));
}

TEST_F(UserSessionsTest, ViewsOpenCloseAndMasterMode)
{
    MakeUser(3);
    EXPECT_FALSE(sessions.SocialViewOpen(rt::String_Ref("main"))) << "nobody signed in";
    ASSERT_TRUE(sessions.UserLogin(0, rt::String_Ref("main")));
    host.Take();
    sessions.SocialViewMasterMode(true);
    // The second call changes nothing, so only one SWITCHED event is expected.
    sessions.SocialViewMasterMode(true);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{SWITCHED}));
    EXPECT_TRUE(sessions.IsMasterMode());
    EXPECT_TRUE(sessions.SocialViewOpen(rt::String_Ref("main")));
    EXPECT_FALSE(sessions.IsMasterMode()) << "opening a view ends master mode";
    sessions.SocialViewClose();
    EXPECT_EQ(user.GetCurrentView(), -1);
    // The passcode is right and the user is still signed in, yet view -1 cannot be left this way.
    EXPECT_FALSE(sessions.SocialViewOpen(rt::String_Ref("main"))) << "a closed view is reopened by sign-in";
}
} // namespace
