/*
 * Runs osn::LocalUser over real files in a temporary folder, with RecordingHost in place of the
 * rest of the program. Create or Init derives the keys from a seed and opens a view; switching,
 * locking, passcode changes, erasing, credentials and migration then work on that view and on the
 * table of views. The tests compare the table, the events and the "views" and "creds" files, and
 * several sign in with a second LocalUser to see what really reached the disk. The later tests set
 * the table against passcode records that the host serves as a contact database image.
 */
#include "qmx_vyra/src/nodes/local_user.h"

#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

using namespace local_user_testing;

namespace
{
// The order of the members matters: the folder must exist before the keychain takes a path in it,
// and host and keychain before the user built on them. Destruction runs in reverse, so the user
// goes first.
class LocalUserTest : public testing::Test
{
protected:
    testing_support::TempFolder folder;
    RecordingHost host;
    osn::CredentialKeychain keychain{rt::String_Ref(folder / "keychain")};
    osn::LocalUser user{host, keychain};
    std::string dir = folder / "users/no_0";

    void SetUp() override { std::filesystem::create_directories(dir); }

    // A user with views 0 ("main"), 3 ("work") and 5 ("club"), as an account moved from
    // another device brings them; view 0 is open.
    void CreateThreeViews(const jxq::MrcRootSecretSeed& seed)
    {
        osn::LocalUserMigrated record;
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        jxq::MrcRootSecretSeed checked = seed;
        jxq::MrcKeyPair identity;
        ASSERT_TRUE(checked.DeriveSocialIdKeypair(identity));
        // The address has to be the one the seed derives, because Create refuses a record in which
        // the two disagree.
        std::memcpy(record.address, identity.GetPublicKey().Bytes, 32);
        std::memcpy(record.seed, seed.Bytes, 28);
        record.view = 0;
        const char* passcodes[] = {"main", "work", "club"};
        osn_view views[] = {0, 3, 5};
        // The records carry time 0. The table gets its times from the host's clock when Create
        // takes them over, which the serialising and merging tests rely on.
        for(int i = 0; i < 3; i++)
            record.passcodes[record.count++] = osn::LocalViewPasscode{Hash(passcodes[i]), 0, views[i]};
        ASSERT_TRUE(user.Create(dir, rt::String_Ref("Ada"), record));
        // Drops the events of the sign-in, so that a test's first Take shows only what the test
        // itself caused.
        host.Take();
    }
};

TEST_F(LocalUserTest, KeysGrowFromTheSeedAndAgreeWithPeers)
{
    jxq::MrcRootSecretSeed seed = SeedOf(1);
    ASSERT_TRUE(user.Create(dir, rt::String_Ref("main"), &seed));

    // The check byte is set over the first 27 bytes; the identity is the seed's social-id pair.
    uint8_t x = 0;
    for(int i = 0; i < 27; i++)
        x ^= seed.Bytes[i];
    // Byte 27 is the complement of the XOR of the 27 bytes before it. For SeedOf(1) the XOR of 1,
    // 4 up to 79 is 0x1A, so the byte becomes 0xE5, and all 28 bytes together XOR to 0xFF.
    seed.Bytes[27] = uint8_t(~x);
    jxq::MrcKeyPair identity, data;
    ASSERT_TRUE(seed.DeriveSocialIdKeypair(identity));
    EXPECT_EQ(std::memcmp(user.GetMyAddress().Bytes, identity.GetPublicKey().Bytes, 32), 0);
    // The position of a label is the number of its DataKeyRole, since the loop casts the index to
    // the role.
    const char* labels[] = {"PublicData", "PrivateInfo", "KVS4"};
    for(int role = 0; role < 3; role++)
    {
        ASSERT_TRUE(seed.DeriveDataKeypair(rt::String_Ref(labels[role]), data));
        EXPECT_EQ(user.GetDataKey(osn::DataKeyRole(role)), data.GetPublicKey()) << labels[role];
    }
    jxq::ED_PrivateKey key;
    ASSERT_TRUE(user.SocialPrivateSK(key));
    // The pair is derived again because the loop above left the "KVS4" pair in data.
    ASSERT_TRUE(seed.DeriveDataKeypair(rt::String_Ref("PrivateInfo"), data));
    EXPECT_EQ(std::memcmp(key.Bytes, data.Bytes, 64), 0);

    // The signature verifies with libsodium against the address; absent data signs "".
    const char message[] = "hello";
    rt::String_Ref hex = user.Signature(message, 5);
    ASSERT_EQ(hex.GetLength(), 128u);
    uint8_t signature[64];
    ASSERT_EQ(sodium_hex2bin(signature, 64, hex.Begin(), 128, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(crypto_sign_verify_detached(signature, reinterpret_cast<const uint8_t*>(message), 5,
                                          user.GetMyAddress().Bytes),
              0);
    hex = user.Signature(nullptr, 0);
    ASSERT_EQ(sodium_hex2bin(signature, 64, hex.Begin(), 128, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(crypto_sign_verify_detached(signature, nullptr, 0, user.GetMyAddress().Bytes), 0);

    // Cipher secret: SHA-256(identity private key, label, identity private key).
    uint8_t secret[32], expected[32], input[64 + 5 + 64];
    ASSERT_TRUE(user.DeriveCipherSecret(rt::String_Ref("label"), secret));
    // The key takes offsets 0 to 63 and the label 64 to 68, so the second copy of the key starts
    // at 69 and the input is 133 bytes long.
    std::memcpy(input, identity.Bytes, 64);
    std::memcpy(input + 64, "label", 5);
    std::memcpy(input + 69, identity.Bytes, 64);
    ASSERT_TRUE(ext::ipp::Sha256(input, sizeof(input), expected));
    EXPECT_EQ(std::memcmp(secret, expected, 32), 0);

    // A second user: both sides of a pair compute one secret, and boxes open across.
    RecordingHost other_host;
    osn::LocalUser other(other_host, keychain);
    std::string other_dir = folder / "users/no_1";
    std::filesystem::create_directories(other_dir);
    jxq::MrcRootSecretSeed other_seed = SeedOf(9);
    ASSERT_TRUE(other.Create(other_dir, rt::String_Ref("x"), &other_seed));
    uint8_t mine[32], theirs[32];
    ASSERT_TRUE(user.SetupPeerMutual(other.GetMyAddress(), mine));
    ASSERT_TRUE(other.SetupPeerMutual(user.GetMyAddress(), theirs));
    // Each side used its own private key and the other's address, so equal bytes show that the
    // derivation gives the same result from either end.
    EXPECT_EQ(std::memcmp(mine, theirs, 32), 0);
    jxq::EC_Cryptography box_a, box_b;
    ASSERT_TRUE(user.SetupPeerCryptography(other.GetMyAddress(), mine, box_a));
    ASSERT_TRUE(other.SetupPeerCryptography(user.GetMyAddress(), theirs, box_b));
    // The sealed text is 16 bytes longer than the message. Both sides must use the same nonce, or
    // the box does not open.
    uint8_t nonce[24] = {7}, sealed[16 + 4], opened[4];
    box_a.Encrypt(nonce, "ping", 4, sealed);
    ASSERT_TRUE(box_b.Decrypt(nonce, sealed, sizeof(sealed), opened));
    EXPECT_EQ(std::memcmp(opened, "ping", 4), 0);
    osn::ContactAddress bad;
    std::memset(bad.Bytes, 0xFF, 32);
    EXPECT_FALSE(user.SetupPeerMutual(bad, mine)) << "no valid point";

    // Community secret: SHA-256(community address, own address).
    uint8_t both[64];
    // The order counts here: community first, own address second. Unlike the peer secret, this one
    // comes out different with the two addresses exchanged.
    std::memcpy(both, other.GetMyAddress().Bytes, 32);
    std::memcpy(both + 32, user.GetMyAddress().Bytes, 32);
    ASSERT_TRUE(ext::ipp::Sha256(both, 64, expected));
    ASSERT_TRUE(user.SetupCommunityMutual(other.GetMyAddress(), secret));
    EXPECT_EQ(std::memcmp(secret, expected, 32), 0);
}

// After Term the user must behave as if nobody had signed in: the getters answer zero or -1, and
// whatever needs a private key refuses.
TEST_F(LocalUserTest, TermLeavesNoKeyBehind)
{
    jxq::MrcRootSecretSeed seed = SeedOf(1);
    ASSERT_TRUE(user.Create(dir, rt::String_Ref("main"), &seed));
    user.Term();
    EXPECT_FALSE(user.HasKeys());
    jxq::ED_PrivateKey key;
    EXPECT_FALSE(user.SocialPublicSK(key));
    EXPECT_FALSE(user.SocialPrivateSK(key));
    EXPECT_FALSE(user.Kvs4IdPrivateSK(key));
    uint8_t secret[32];
    osn::ContactAddress peer = user.GetMyAddress();
    EXPECT_TRUE(peer.IsZero());
    for(int role = 0; role < 3; role++)
        EXPECT_TRUE(user.GetDataKey(osn::DataKeyRole(role)).IsZero());
    RecordingHost other_host;
    osn::LocalUser other(other_host, keychain);
    // This gives the refusals below a valid peer address to work with, so they can only come from
    // the keys being gone and not from a bad argument.
    ASSERT_TRUE(other.Create(folder / "users/no_1", rt::String_Ref("x"), &seed));
    EXPECT_FALSE(user.SetupPeerMutual(other.GetMyAddress(), secret)) << "the X25519 secret went too";
    EXPECT_FALSE(user.DeriveCipherSecret(rt::String_Ref("l"), secret));
    EXPECT_FALSE(user.SetupCommunityMutual(other.GetMyAddress(), secret));
    EXPECT_TRUE(user.Signature("a", 1).IsEmpty());
    EXPECT_EQ(user.GetCurrentView(), -1);
    rt::String report;
    user.GetStateReport(report);
    EXPECT_NE(std::string(report.Begin(), report.GetLength()).find("  View=-1\n"), std::string::npos);
}

TEST_F(LocalUserTest, CreateOpensTheMainViewAndWritesTheFiles)
{
    ASSERT_TRUE(user.Create(dir, rt::String_Ref("main")));
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{LOGIN, SWITCHED}));
    EXPECT_EQ(user.GetCurrentView(), 0);
    // One view means one chunk in "views" and a single 42-byte record, padded to 48, in "creds".
    EXPECT_EQ(std::filesystem::file_size(dir + "/views"), 262148u);
    EXPECT_EQ(std::filesystem::file_size(dir + "/creds"), 48u);
    // No name was passed in, so the file holds a made-up one that begins with "#" after the three
    // bytes of the UTF-8 mark.
    EXPECT_EQ(Read(dir + "/username").substr(0, 4), "\xEF\xBB\xBF#");
    EXPECT_GT(std::filesystem::file_size(dir + "/avatar"), 0u);
    EXPECT_EQ(user.GetUserName().GetLength() > 1, true);

    EXPECT_TRUE(user.VerifyPasscode(rt::String_Ref("main")));
    EXPECT_FALSE(user.VerifyPasscode(rt::String_Ref("Main")));
    rt::String words;
    EXPECT_FALSE(user.GetMnemonic(rt::String_Ref("wrong"), words));
    EXPECT_TRUE(words.IsEmpty());
    ASSERT_TRUE(user.GetMnemonic(rt::String_Ref("main"), words));
    // The words carry the first 27 seed bytes; signing in from them gives the same address.
    jxq::MrcRootSecretSeed decoded;
    // The words do not carry byte 27, so it stays zero here, and Init has to reach the same
    // address without being given it.
    std::memset(decoded.Bytes, 0, 28);
    ASSERT_TRUE(jxq::MnemonicDecode(words, decoded.Bytes, 27));
    osn::ContactAddress address = user.GetMyAddress();
    RecordingHost other_host;
    osn::LocalUser again(other_host, keychain);
    ASSERT_TRUE(again.Init(dir, decoded));
    EXPECT_EQ(again.GetMyAddress(), address);

    // A fresh seed every time.
    RecordingHost third_host;
    osn::LocalUser third(third_host, keychain);
    ASSERT_TRUE(third.Create(folder / "users/no_1", rt::String_Ref("main")));
    // The passcode is "main" for both users, so different addresses show that the seed does not
    // depend on it.
    EXPECT_NE(third.GetMyAddress(), address);
}

TEST_F(LocalUserTest, ViewsOpenSwitchLockAndReopen)
{
    CreateThreeViews(SeedOf(2));
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    EXPECT_EQ(user.GetCurrentView(), 3);
    uint32_t word, bit;
    // The view number is split into a word index and a bit within that word: view 3 lies in word 0
    // at bit 3.
    user.GetViewMask(word, bit);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(bit, 1u << 3);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{SWITCHED}));
    // A passcode of another view verifies nothing here.
    EXPECT_FALSE(user.VerifyPasscode(rt::String_Ref("main")));
    rt::String words;
    EXPECT_FALSE(user.GetMnemonic(rt::String_Ref("main"), words));
    EXPECT_FALSE(user.ChangePasscode(rt::String_Ref("main"), rt::String_Ref("new")));
    osn::HashValue current;
    ASSERT_TRUE(user.CopyCurrentShadowedPasscode(current));
    EXPECT_EQ(current, Hash("work"));
    // A refused switch leaves the open view as it was. It raises no event either, as the single
    // SWITCHED taken after the lock shows.
    EXPECT_FALSE(user.SwitchSocialView(rt::String_Ref("guess")));
    EXPECT_EQ(user.GetCurrentView(), 3);

    user.LockSocialView();
    EXPECT_EQ(user.GetCurrentView(), -1);
    user.GetViewMask(word, bit);
    // These are the values that -1 gives when it is split as a 32-bit number: 0xFFFFFFFF divided
    // by 32 is 2^27 - 1, and the remainder is 31. The mask of a locked user thus matches no real
    // view.
    EXPECT_EQ(word, (1u << 27) - 1);
    EXPECT_EQ(bit, 1u << 31);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{SWITCHED}));
    // While locked, even the passcode of the view that was open last verifies nothing; only
    // SwitchSocialView gets out of this state.
    EXPECT_FALSE(user.VerifyPasscode(rt::String_Ref("work")));
    // From locked, a passcode derives the keys again and says so.
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("club")));
    EXPECT_EQ(user.GetCurrentView(), 5);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{LOGIN, SWITCHED}));
    // Term while locked raises no sign-out event; from open it does.
    user.LockSocialView();
    host.Take();
    user.Term();
    EXPECT_TRUE(host.Take().empty());

    // Signing in by a passcode opens that passcode's view, and the table comes from the creds.
    ASSERT_TRUE(user.Init(dir, rt::String_Ref("club")));
    EXPECT_EQ(user.GetCurrentView(), 5);
    EXPECT_EQ(user.GetViewsTable().size(), 3u);
    EXPECT_EQ(user.GetUserName(), rt::String_Ref("Ada"));
    user.Term();
    // LOGIN and SWITCHED come from the Init and LOGOUT from the Term, which this time found a view
    // open.
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{LOGIN, SWITCHED, LOGOUT}));
    EXPECT_FALSE(user.Init(dir, rt::String_Ref("guess")));
    EXPECT_FALSE(user.HasKeys());
}

TEST_F(LocalUserTest, ProfileNameWinsOverTheNameFile)
{
    CreateThreeViews(SeedOf(2));
    // The two bytes in front of the brace show that the JSON need not start at the first byte of
    // the stored profile.
    host.profile = "xx{\"name\":\"From the store\"}";
    ASSERT_TRUE(user.Init(dir, rt::String_Ref("main")));
    EXPECT_EQ(user.GetUserName(), rt::String_Ref("From the store"));
    host.profile = "not json";
    // Init runs on a user who is still signed in and starts over: the name taken from the profile
    // a moment ago does not survive, and the name file decides.
    ASSERT_TRUE(user.Init(dir, rt::String_Ref("main")));
    EXPECT_EQ(user.GetUserName(), rt::String_Ref("Ada"));
    EXPECT_FALSE(user.UserSetName(rt::String_Ref("")));
    // A name may have 1 to 63 bytes: 0 and 64 are refused, 63 is taken. The byte order mark in the
    // file does not count towards the limit.
    EXPECT_FALSE(user.UserSetName(rt::String_Ref(std::string(64, 'n'))));
    ASSERT_TRUE(user.UserSetName(rt::String_Ref(std::string(63, 'n'))));
    EXPECT_EQ(Read(dir + "/username"), "\xEF\xBB\xBF" + std::string(63, 'n'));
}

TEST_F(LocalUserTest, ChangingAPasscodeRewritesBothFilesOrNothing)
{
    CreateThreeViews(SeedOf(2));
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    const std::string views = Read(dir + "/views"), creds = Read(dir + "/creds");

    // The same passcode: true, and nothing is written.
    ASSERT_TRUE(user.ChangePasscode(rt::String_Ref("work"), rt::String_Ref("work")));
    EXPECT_EQ(Read(dir + "/views"), views);
    EXPECT_TRUE(host.database_saves.empty());
    // Another view's passcode cannot be taken over.
    EXPECT_FALSE(user.ChangePasscode(rt::String_Ref("work"), rt::String_Ref("club")));
    // A passcode is what selects a view, so two views sharing one could not be told apart. The
    // refusal comes before the file is changed.
    EXPECT_EQ(Read(dir + "/views"), views);

    // A write that fails (the temporary name is blocked) keeps the table and the files.
    std::filesystem::create_directories(dir + "/views_temp/blocker");
    // "views_temp" is now a directory with something in it, so it can neither be opened for
    // writing as a file nor be removed like one. The new passcode must not stay in the table when
    // its chunk could not be saved.
    EXPECT_FALSE(user.ChangePasscode(rt::String_Ref("work"), rt::String_Ref("job")));
    EXPECT_TRUE(user.VerifyPasscode(rt::String_Ref("work")));
    EXPECT_FALSE(user.VerifyPasscode(rt::String_Ref("job")));
    EXPECT_EQ(Read(dir + "/views"), views);
    EXPECT_EQ(Read(dir + "/creds"), creds);
    // The blocker has to go before the next change, which is meant to succeed.
    std::filesystem::remove_all(dir + "/views_temp");

    // Moving the clock separates the time of this change from the time the table was made, so the
    // check on table[1].time proves that the entry was stamped anew.
    host.now += 5000;
    ASSERT_TRUE(user.ChangePasscode(rt::String_Ref("work"), rt::String_Ref("job")));
    EXPECT_EQ(host.database_saves, (std::vector<bool>{true}));
    EXPECT_TRUE(user.VerifyPasscode(rt::String_Ref("job")));
    auto table = user.GetViewsTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].hash, Hash("job"));
    EXPECT_EQ(int64_t(table[1].time), host.now);

    // A fresh sign-in sees the change; the old passcode opens nothing.
    RecordingHost other_host;
    osn::LocalUser again(other_host, keychain);
    // "again" knows only what is on disk, so this shows that the old chunk was replaced and not
    // merely joined by a new one.
    EXPECT_FALSE(again.Init(dir, rt::String_Ref("work")));
    ASSERT_TRUE(again.Init(dir, rt::String_Ref("job")));
    EXPECT_EQ(again.GetCurrentView(), 3);

    // ResetPasscode names the view; none open refuses.
    ASSERT_TRUE(user.ResetPasscode(5, rt::String_Ref("club2")));
    // The reset before this changed view 5 while view 3 was open, and without the old passcode of
    // view 5. The view must be in the table, and some view must be open.
    EXPECT_FALSE(user.ResetPasscode(9, rt::String_Ref("nine"))) << "no such view";
    user.LockSocialView();
    EXPECT_FALSE(user.ResetPasscode(5, rt::String_Ref("club3")));
}

// Three things must hold before a view is erased: a view is open, the passcode given is that
// view's own, and it is not view 0. Each refusal below breaks one of them.
TEST_F(LocalUserTest, NukeErasesOnlyAnOpenViewOtherThanTheMainOne)
{
    CreateThreeViews(SeedOf(2));
    EXPECT_FALSE(user.NukeSocialView(rt::String_Ref("main"))) << "view 0 stays";
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    EXPECT_FALSE(user.NukeSocialView(rt::String_Ref("club"))) << "only the open view";
    user.LockSocialView();
    EXPECT_FALSE(user.NukeSocialView(rt::String_Ref("work"))) << "nothing while locked";
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    host.Take();

    ASSERT_TRUE(user.NukeSocialView(rt::String_Ref("work")));
    // The open view was the one erased, so the user ends up locked and needs another passcode to
    // go on.
    EXPECT_EQ(user.GetCurrentView(), -1);
    EXPECT_EQ(host.Take(), (std::vector<osn_event>{SWITCHED}));
    // Erasing reports the contact database with replicated_now false, where a passcode change
    // passes true.
    EXPECT_EQ(host.database_saves, (std::vector<bool>{false}));
    // Three chunks have become two, and the temporary file used for the rewrite is not left lying
    // beside the result.
    EXPECT_EQ(std::filesystem::file_size(dir + "/views"), 2u * 262148);
    EXPECT_FALSE(std::filesystem::exists(dir + "/views_temp"));

    // After a new sign-in the erased passcode is gone from the table too, so it reopens nothing.
    ASSERT_TRUE(user.Init(dir, rt::String_Ref("main")));
    EXPECT_EQ(user.GetViewsTable().size(), 2u);
    EXPECT_FALSE(user.SwitchSocialView(rt::String_Ref("work")));
    EXPECT_EQ(user.GetCurrentView(), 0);
    EXPECT_TRUE(user.SwitchSocialView(rt::String_Ref("club")));
}

TEST_F(LocalUserTest, CredentialsSignInAgainWithTheSavedView)
{
    CreateThreeViews(SeedOf(4));
    // View 5 is opened first because it is not the one a plain default would give: after
    // LoadCredential the open view can only have come from the record.
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("club")));
    const std::string cache = folder / "latest.cred", own = dir + "/latest.cred";
    const int64_t saved_at = host.now;
    ASSERT_TRUE(user.SaveCredential(0, cache, own));
    EXPECT_EQ(std::filesystem::file_size(cache), 114u);
    osn::ContactAddress address = user.GetMyAddress();

    // A minute passes, so the time handed back can be told apart from the current one; it must be
    // the moment of saving.
    host.now += 60'000;
    int64_t time = 0;
    // The answer is the index saved in the record. It also names the directory, users/no_0 under
    // the folder given, whose creds supply the three table entries.
    ASSERT_EQ(user.LoadCredential(cache, folder.path, &time), 0);
    EXPECT_EQ(time, saved_at);
    EXPECT_EQ(user.GetCurrentView(), 5);
    EXPECT_EQ(user.GetMyAddress(), address);
    EXPECT_EQ(user.GetViewsTable().size(), 3u);

    // A record naming no user, and a wiped file, sign nobody in.
    osn::LocalUserCredential record;
    ASSERT_TRUE(osn::LoadCredentialFile(keychain, own, record));
    // The altered record is sealed properly again, so it is the negative index that gets it
    // refused and not damage to the file.
    record.index = -5;
    ASSERT_TRUE(osn::SaveCredentialFile(keychain, folder / "negative.cred", record));
    EXPECT_EQ(user.LoadCredential(folder / "negative.cred", folder.path), -1);
    // The failed load also dropped the keys of the user who was signed in before it. A caller must
    // not expect the earlier sign-in to survive.
    EXPECT_FALSE(user.HasKeys());
    ASSERT_TRUE(user.Init(dir, rt::String_Ref("main")));
    ASSERT_TRUE(user.SaveCredential(-1, cache, own));
    // Index -1 asks for removal: both the shared file and the user's own are deleted, and the call
    // still answers true.
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(user.LoadCredential(cache, folder.path), -1);
    EXPECT_FALSE(user.HasKeys());
}

TEST_F(LocalUserTest, MigrationRecordsRoundTripAndAreChecked)
{
    CreateThreeViews(SeedOf(6));
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    osn::LocalUserMigrated record;
    ASSERT_TRUE(user.PrepareMigrationData(record));
    EXPECT_EQ(int(record.view), 3);
    ASSERT_EQ(int(record.count), 3);
    EXPECT_EQ(record.passcodes[2].hash, Hash("club"));
    // The table has a time for this entry, but the record leaves it out, so the receiving device
    // stamps the entries with its own clock.
    EXPECT_EQ(int64_t(record.passcodes[2].time), 0);

    RecordingHost new_host;
    osn::LocalUser moved(new_host, keychain);
    std::string new_dir = folder / "users/no_1";
    std::filesystem::create_directories(new_dir);
    ASSERT_TRUE(moved.Create(new_dir, rt::String_Ref("Ada"), record));
    EXPECT_EQ(moved.GetCurrentView(), 3) << "the sending device's view";
    EXPECT_EQ(new_host.Take(), (std::vector<osn_event>{LOGIN, SWITCHED}));
    EXPECT_EQ(moved.GetMyAddress(), user.GetMyAddress());
    EXPECT_TRUE(moved.VerifyPasscode(rt::String_Ref("work")));

    // A record whose seed does not give its address is refused, leaving the user empty.
    record.address[0] ^= 1;
    EXPECT_FALSE(moved.Create(new_dir, rt::String_Ref("Ada"), record));
    // "moved" was signed in by the Create before, so a refused record clears the earlier keys as
    // well.
    EXPECT_FALSE(moved.HasKeys());
    user.LockSocialView();
    // Preparing the record needs an open view; a locked user has none to name in it.
    EXPECT_FALSE(user.PrepareMigrationData(record));
}
} // namespace

namespace
{
TEST_F(LocalUserTest, AFailedCreateRemovesTheNewDirectory)
{
    std::filesystem::create_directories(dir + "/views_temp/blocker");
    jxq::MrcRootSecretSeed seed = SeedOf(8);
    EXPECT_FALSE(user.Create(dir, rt::String_Ref("main"), &seed));
    // The directory goes as a whole, with the blocker inside it and although SetUp had made it
    // before the call. Pass Create only a directory that holds nothing worth keeping.
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(user.HasKeys()) << "the keys stay, with no view open";
    EXPECT_EQ(user.GetCurrentView(), -1);
    EXPECT_TRUE(user.GetViewsTable().empty());
    EXPECT_TRUE(host.Take().empty());
}
} // namespace

namespace
{
// A contact database image with the given passcode records, as the contact book lays it out.
std::string ImageWith(const std::vector<osn::LocalViewPasscode>& records)
{
    // The header is 22 bytes, with the record count in bytes 20 and 21, low byte first. The
    // 42-byte records follow, and the image is filled up to 42 x count + 64. Two records end at 22
    // + 84 = 106 and the image at 148.
    std::string image(22, 'h');
    image[20] = char(records.size());
    image[21] = char(records.size() >> 8);
    image.append(reinterpret_cast<const char*>(records.data()), records.size() * 42);
    image.resize(records.size() * 42 + 64, 'c');
    return image;
}

std::vector<osn::LocalViewPasscode> Records(const std::string& bytes)
{
    // The division drops a piece shorter than 42 bytes at the end. Copying the bytes into real
    // records avoids reading them in place, where they need not be aligned.
    std::vector<osn::LocalViewPasscode> out(bytes.size() / 42);
    std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * 42);
    return out;
}

TEST(PasscodeSection, BoundsOfTheImage)
{
    std::vector<osn::LocalViewPasscode> two = {{Hash("a"), 1, 0}, {Hash("b"), 2, 1}}, out;
    std::string image = ImageWith(two);
    ASSERT_TRUE(osn::ParsePasscodeSection(image.data(), image.size(), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].hash, Hash("b"));
    // Two records need 148 bytes, and 147 are offered.
    EXPECT_FALSE(osn::ParsePasscodeSection(image.data(), image.size() - 1, out)) << "below 42 x count + 64";
    // The earlier success left two records in out; a refusal has to empty it, so no caller goes on
    // with old ones.
    EXPECT_TRUE(out.empty());
    std::string none = ImageWith({});
    // At 100 bytes the image is long enough for no records at all, so the refusal comes from the
    // count of 0 and not from the size.
    none.resize(100, 'c');
    EXPECT_FALSE(osn::ParsePasscodeSection(none.data(), none.size(), out)) << "count 0";
    std::string short_image(64, '\0');
    EXPECT_FALSE(osn::ParsePasscodeSection(short_image.data(), short_image.size(), out));
    // The count is now 65535, which would need 65535 x 42 + 64 = 2752534 bytes where there are
    // 148.
    image[20] = char(0xFF);
    image[21] = char(0xFF);
    EXPECT_FALSE(osn::ParsePasscodeSection(image.data(), image.size(), out))
        << "a count the image cannot hold";
}

TEST_F(LocalUserTest, SerialisingTakesTheNewestRecordOfEachView)
{
    CreateThreeViews(SeedOf(2)); // views 0, 3 and 5 at time `now`
    host.contact_image = ImageWith({{Hash("old main"), host.now - 10, 0}, {Hash("one"), host.now + 10, 1}});
    std::string out = "prefix";
    // The records are appended to what out already holds, in order of view number, and the answer
    // is how many were written. Views 0, 3 and 5 come from the table and 1 from the store, which
    // makes four; view 0 is in both, and the newer record wins.
    ASSERT_EQ(user._SerializeViewsForContactDatabase(out), 4);
    ASSERT_EQ(out.substr(0, 6), "prefix");
    auto records = Records(out.substr(6));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].hash, Hash("main")) << "the table's view 0 is newer";
    EXPECT_EQ(records[1].hash, Hash("one")) << "view 1 only the store knows";
    EXPECT_EQ(records[2].hash, Hash("work"));
    EXPECT_EQ(records[3].hash, Hash("club"));
    // A damaged stored image counts as none.
    host.contact_image = "short";
    // Cleared by hand, because the call appends.
    out.clear();
    EXPECT_EQ(user._SerializeViewsForContactDatabase(out), 3);
}

TEST_F(LocalUserTest, MergingAddsUnknownViewsAndReportsNewerPasscodes)
{
    CreateThreeViews(SeedOf(2));
    const int64_t now = host.now;
    EXPECT_FALSE(user._MergeSocialViewsFromContactDatabase(nullptr, 0));

    std::vector<osn::LocalViewPasscode> records = {
        {Hash("seven"), now, 7},     // unknown view: added
        {Hash("work"), now + 9, 3},  // hash already here: skipped
        {Hash("older"), now - 1, 5}, // known view, older: nothing
        {Hash("none"), now, -1},     // no view: skipped
    };
    // The answer does not say whether anything was added: a view did join, yet it is false. True
    // means that a view already in the table has a different passcode in the records that is as
    // new or newer.
    EXPECT_FALSE(user._MergeSocialViewsFromContactDatabase(records.data(), uint32_t(records.size())));
    EXPECT_EQ(user.GetViewsTable().size(), 4u);
    EXPECT_EQ(std::filesystem::file_size(dir + "/views"), 4u * 262148) << "the views file was rewritten";
    RecordingHost other_host;
    osn::LocalUser again(other_host, keychain);
    // The added view got a chunk of its own, sealed with this user's seed, so its passcode signs
    // in from disk although it was never typed on this device.
    ASSERT_TRUE(again.Init(dir, rt::String_Ref("seven")));
    EXPECT_EQ(again.GetCurrentView(), 7);

    // A known view with another passcode as new or newer: nothing added, out of sync.
    osn::LocalViewPasscode newer{Hash("club elsewhere"), now, 5};
    // An equal time is enough: the record says `now`, the same as the table's entry for view 5.
    // The table itself is left alone.
    EXPECT_TRUE(user._MergeSocialViewsFromContactDatabase(&newer, 1));
    EXPECT_EQ(user.GetViewsTable().size(), 4u);
}

TEST_F(LocalUserTest, OutOfSyncPasscodesAreRepairedFromTheStore)
{
    CreateThreeViews(SeedOf(2));
    EXPECT_FALSE(user.IsPasscodeOutOfSync()) << "no stored records";
    host.contact_image = ImageWith({{Hash("work"), host.now, 3}});
    // The stored hash is the same as the table's, so there is nothing to repair.
    EXPECT_FALSE(user.IsPasscodeOutOfSync());
    host.contact_image = ImageWith({{Hash("job"), host.now + 1, 3}, {Hash("nine"), host.now, 9}});
    EXPECT_TRUE(user.IsPasscodeOutOfSync());
    const std::string views = Read(dir + "/views");

    user.SyncPasscodes();
    EXPECT_FALSE(user.IsPasscodeOutOfSync());
    auto table = user.GetViewsTable();
    // View 3 takes over the newer passcode in its existing place, and the unknown view 9 is added:
    // 3 + 1 = 4.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(Read(dir + "/views"), views) << "the files follow with the next rewrite";
    // The file still has only the chunk for "work", so this switch has to find "job" in the table
    // in memory.
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("job")));
    EXPECT_EQ(user.GetCurrentView(), 3);
    for(const auto& entry : user.GetViewsTable())
        EXPECT_NE(entry.hash, Hash("work")) << "the older passcode of view 3 went";
}

TEST_F(LocalUserTest, MigrationCarriesTheFirst32Passcodes)
{
    CreateThreeViews(SeedOf(2));
    std::vector<osn::LocalViewPasscode> records;
    // Views 10 to 39 are 30 entries, which with the three already there makes 33, one more than a
    // migration record holds.
    for(int view = 10; view < 40; view++)
        records.push_back({Hash(("v" + std::to_string(view)).c_str()), host.now, osn_view(view)});
    user._MergeSocialViewsFromContactDatabase(records.data(), uint32_t(records.size()));
    ASSERT_EQ(user.GetViewsTable().size(), 33u);
    osn::LocalUserMigrated record;
    ASSERT_TRUE(user.PrepareMigrationData(record));
    ASSERT_EQ(int(record.count), 32);
    EXPECT_EQ(record.passcodes[0].hash, Hash("main"));
    // Entries go over in table order. The first three places hold views 0, 3 and 5, so place 3
    // holds v10 and place 31 holds v38; v39 is left behind.
    EXPECT_EQ(record.passcodes[31].hash, Hash("v38"));
}
} // namespace

namespace
{
// Readers of the table and a thread switching views run beside passcode changes: the lock keeps
// the table whole, and a change applies to the view its old passcode was checked against.
TEST_F(LocalUserTest, PasscodeChangesBesideViewSwitchesAndReaders)
{
    CreateThreeViews(SeedOf(2));
    ASSERT_TRUE(user.SwitchSocialView(rt::String_Ref("work")));
    std::atomic<bool> done{false};
    // The switcher, the reader and this thread wait for each other, so the changes below do not
    // finish before the other two are running.
    std::latch start(3);
    std::thread switcher(
        [&]
        {
            start.arrive_and_wait();
            while(!done.load())
            {
                (void)user.SwitchSocialView(rt::String_Ref("main"));
                (void)user.SwitchSocialView(rt::String_Ref("work"));
            }
        });
    std::thread reader(
        [&]
        {
            start.arrive_and_wait();
            while(!done.load())
            {
                std::string image;
                // No contact image is set, so the records come from the table alone. Fewer than
                // three would mean it was read in the middle of a change.
                EXPECT_GE(user._SerializeViewsForContactDatabase(image), 3);
                osn::HashValue current;
                (void)user.CopyCurrentShadowedPasscode(current);
                (void)user.VerifyPasscode(rt::String_Ref("main"));
            }
        });
    start.arrive_and_wait();
    int changed = 0;
    // The calls alternate between "work" to "job" and back. One succeeds only if view 3 is open at
    // that moment and still has the old passcode, so after a failed first call the second, which
    // expects "job", fails too.
    for(int i = 0; i < 6; i++)
        changed += user.ChangePasscode(rt::String_Ref(i % 2 ? "job" : "work"),
                                       rt::String_Ref(i % 2 ? "work" : "job"));
    // The loops end only on this flag, so it must be set before the joins.
    done = true;
    switcher.join();
    reader.join();

    // Whatever succeeded, view 0 kept "main" and view 3 holds "work" or "job", never both.
    auto table = user.GetViewsTable();
    ASSERT_EQ(table.size(), 3u);
    // Had a switch slipped in between checking the old passcode and storing the new one, the new
    // hash could have landed on view 0.
    EXPECT_EQ(table[0].hash, Hash("main"));
    EXPECT_EQ(table[0].view, 0);
    EXPECT_TRUE(table[1].hash == Hash("work") || table[1].hash == Hash("job"));
    EXPECT_EQ(table[1].view, 3);
    EXPECT_EQ(table[2].hash, Hash("club"));
    // How many changes succeed depends on timing, so the number is printed and not checked.
    std::printf("%d of 6 passcode changes found their view open\n", changed);
}
} // namespace
