/*
 * Checks a keychain that seals 74-byte records under a key kept in a file: round trips, refusal of
 * altered or wrongly sized input, and refusal under a different, absent or spoiled key. Seal and
 * Opens wrap the two calls with buffers of the right size, while the tests look at the key file
 * directly through the file system. A test seals before it examines or spoils the key file,
 * because opening does not create one. The last test works on environment variables instead, and
 * puts the config home back afterwards.
 */
#include "qmx_vyra/src/base/credential_keychain.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// The plain size Opens asks for. Sealed it takes 114 bytes, so SEAL_OVERHEAD accounts for 40.
constexpr uint32_t RECORD = 74;

std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(RECORD, fill); }

std::vector<uint8_t> Seal(osn::CredentialKeychain& keychain, const std::vector<uint8_t>& plain)
{
    // A function that returns a value cannot use ASSERT, so a failed seal is recorded here and the
    // caller still gets the buffer.
    std::vector<uint8_t> sealed(plain.size() + osn::CredentialKeychain::SEAL_OVERHEAD);
    EXPECT_TRUE(keychain.Seal(plain.data(), uint32_t(plain.size()), sealed.data()));
    return sealed;
}

bool Opens(const osn::CredentialKeychain& keychain, const std::vector<uint8_t>& sealed,
           std::vector<uint8_t>& out)
{
    // The 0xEE filling lets a caller tell a buffer that Open cleared from one it never touched.
    out.assign(RECORD, 0xEE);
    return keychain.Open(sealed.data(), sealed.size(), out.data(), RECORD);
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    // lstat describes a symbolic link itself, not its target. The mask drops the file type and
    // keeps the permission and special bits; a path that cannot be examined gives 0.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CredentialKeychain, SealsInto114BytesAndOpensOnlyTheAuthenticRecord)
{
    testing_support::TempFolder folder;
    osn::CredentialKeychain keychain(rt::String_Ref(folder / "config/Quorvel"));
    auto sealed = Seal(keychain, Record(0x5A));
    ASSERT_EQ(sealed.size(), 114u);
    EXPECT_EQ(ModeOf(keychain.GetKeyPath()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(keychain.GetKeyPath()), 32u);

    std::vector<uint8_t> out;
    ASSERT_TRUE(Opens(keychain, sealed, out));
    EXPECT_EQ(out, Record(0x5A));

    // Two seals of one record differ (fresh nonces) and both open.
    auto again = Seal(keychain, Record(0x5A));
    EXPECT_NE(again, sealed);
    EXPECT_TRUE(Opens(keychain, again, out));

    // A flipped bit anywhere: nonce, ciphertext or authenticator.
    for(size_t at : {size_t(0), size_t(23), size_t(24), size_t(60), sealed.size() - 1})
    {
        auto tampered = sealed;
        tampered[at] ^= 0x01;
        EXPECT_FALSE(Opens(keychain, tampered, out)) << "byte " << at;
        EXPECT_EQ(out, std::vector<uint8_t>(RECORD, 0)) << "nothing of a refused record is left";
    }
    // Cut short or grown: the result would not be exactly 74 bytes.
    auto cut = sealed;
    // 113 sealed bytes would leave 73 plain ones, and the 115 of the grown copy would leave 75.
    cut.pop_back();
    EXPECT_FALSE(Opens(keychain, cut, out));
    auto grown = sealed;
    grown.push_back(0);
    EXPECT_FALSE(Opens(keychain, grown, out));
    // A 75-byte record sealed properly still is not a 74-byte one.
    EXPECT_FALSE(Opens(keychain, Seal(keychain, std::vector<uint8_t>(75, 1)), out));
    // The plain record itself is no sealed form.
    EXPECT_FALSE(Opens(keychain, Record(0x5A), out));
}

TEST(CredentialKeychain, AnotherKeyOrNoKeyOpensNothing)
{
    testing_support::TempFolder folder;
    osn::CredentialKeychain first(rt::String_Ref(folder / "a"));
    osn::CredentialKeychain second(rt::String_Ref(folder / "b"));
    auto sealed = Seal(first, Record(1));
    std::vector<uint8_t> out;
    EXPECT_FALSE(Opens(second, sealed, out)) << "no key yet: opening makes none";
    EXPECT_FALSE(std::filesystem::exists(second.GetKeyPath()));
    (void)Seal(second, Record(2));
    // By now the second keychain has sealed a record and so has a key of its own: this refusal
    // comes from the wrong key, not from a missing one.
    EXPECT_FALSE(Opens(second, sealed, out));
    // A second keychain over the first folder finds the same key.
    osn::CredentialKeychain same(rt::String_Ref(folder / "a"));
    EXPECT_TRUE(Opens(same, sealed, out));
}

// Each case spoils a working key file; afterwards nothing opens or seals, and the file is as the
// case left it: never repaired, replaced or widened.
TEST(CredentialKeychain, RefusesAKeyFileOfAnotherKind)
{
    struct Case
    {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. A failing
        // ASSERT inside one leaves only that lambda, not the test.
        void (*spoil)(const std::string& path);
    };
    // The modes all differ from the 0600 of a fresh key file, 0400 by being stricter. The short
    // file lacks one of the 32 bytes. Behind the link lies the intact key, so the link itself must
    // be the reason to refuse.
    const Case cases[] = {
        {"group-readable", [](const std::string& path) { chmod(path.c_str(), 0640); }},
        {"world-readable", [](const std::string& path) { chmod(path.c_str(), 0604); }},
        {"read-only", [](const std::string& path) { chmod(path.c_str(), 0400); }},
        {"another owner", [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); }},
        {"short", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 31), 0); }},
        {"symbolic link",
         [](const std::string& path)
         {
             std::filesystem::rename(path, path + ".real");
             std::filesystem::create_symlink(path + ".real", path);
         }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if(std::string(c.name) == "another owner" && geteuid() != 0)
        {
            std::printf("skipping the owner case: it needs root to hand the file over\n");
            continue;
        }
        testing_support::TempFolder folder;
        osn::CredentialKeychain keychain(rt::String_Ref(folder.path));
        // Sealing first creates the key file to spoil and yields a record that was sealed under a
        // good key.
        auto sealed = Seal(keychain, Record(7));
        c.spoil(keychain.GetKeyPath());
        struct stat before;
        // Taken after the spoiling, so the comparison below is with the spoiled file and not the
        // original one.
        ASSERT_EQ(lstat(keychain.GetKeyPath().c_str(), &before), 0);

        std::vector<uint8_t> out;
        EXPECT_FALSE(Opens(keychain, sealed, out));
        std::vector<uint8_t> resealed(RECORD + osn::CredentialKeychain::SEAL_OVERHEAD);
        EXPECT_FALSE(keychain.Seal(Record(7).data(), RECORD, resealed.data()));

        struct stat after;
        ASSERT_EQ(lstat(keychain.GetKeyPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size);
        // The same inode shows that no new file was put in its place, which equal mode, owner and
        // size alone would not.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(CredentialKeychain, DefaultFolderFollowsTheConfigHome)
{
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the setenv calls below may invalidate the pointer getenv returned. After
    // them saved_config only tells whether the variable was set.
    std::string saved = saved_config ? saved_config : "";
    setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    EXPECT_EQ(osn::CredentialKeychain::DefaultFolder(), "/srv/conf/Quorvel");
    // A relative config home is ignored, as the base directory rules say.
    setenv("XDG_CONFIG_HOME", "conf", 1);
    // The fallback needs a HOME: it keeps its value, or becomes /root if there is none.
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(osn::CredentialKeychain::DefaultFolder(),
              std::string(std::getenv("HOME")) + "/.config/Quorvel");
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // an empty text.
    if(saved_config)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
} // namespace
