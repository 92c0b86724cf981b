#pragma once
// A device for the account migration's tests: real local users in a temporary data folder (the
// user's modules are recorded steps over a real user store), a replicated store the test fills
// (records held, records known but missing, private records by their owner), a host over both,
// and the migration service on the network core it is given. OldDevice() signs the account of
// seed 0x51 in with passcode "main"; the account's keys are those a migration derives.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/nodes/local_user.h"
#include "qmx_vyra/src/nodes/user_sessions.h"
#include "qmx_vyra/src/replica/migration/migration_core.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/support/temp_folder.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace migration_test
{
constexpr uint8_t ACCOUNT_SEED = 0x51;
constexpr uint32_t CONTACTS = 1, PROFILE = 1, AVATAR = 2;

using Key = std::pair<uint32_t, std::string>; // slot, owner's 32 bytes
inline Key Of(uint32_t slot, const jxq::PublicKey& owner)
{
    return {slot, std::string(reinterpret_cast<const char*>(owner.Bytes), 32)};
}

// The records of the replicated store as the migration sees them.
struct Records
{
    std::mutex lock;
    std::set<Key> held, missing;
    std::map<Key, std::string> private_records; // packed, by the owner's public key
    std::vector<std::string> preloads;

    void Hold(uint32_t slot, const jxq::PublicKey& owner)
    {
        std::lock_guard<std::mutex> hold(lock);
        missing.erase(Of(slot, owner));
        held.insert(Of(slot, owner));
    }
    void Miss(uint32_t slot, const jxq::PublicKey& owner)
    {
        std::lock_guard<std::mutex> hold(lock);
        held.erase(Of(slot, owner));
        missing.insert(Of(slot, owner));
    }
    size_t PreloadCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return preloads.size();
    }
};

// A contact database image with `claimed` views in its header and `present` 42-byte views of
// view numbers 1, 2, ... after it, packed as the store keeps it.
inline std::string PackedImage(uint16_t claimed, uint16_t present, uint8_t version = 16)
{
    std::string image(22, '\0');
    image[0] = char(version);
    std::memcpy(image.data() + 20, &claimed, 2);
    for(uint16_t i = 0; i < present; i++)
    {
        osn::LocalViewPasscode view{};
        std::memset(view.hash.Bytes, 0x70 + i, 32);
        view.view = osn_view(i + 1);
        image.append(reinterpret_cast<const char*>(&view), sizeof(view));
    }
    std::string packed;
    EXPECT_TRUE(osn::lzma::encode_with_length(image.data(), image.size(), packed));
    return packed;
}

// The keys a seed's account has.
struct AccountKeys
{
    osn::ContactAddress address{};
    jxq::PublicKey public_data{}, private_info{};
    jxq::MrcKeyPair private_info_pair;

    explicit AccountKeys(uint8_t seed_byte)
    {
        jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(seed_byte);
        jxq::MrcKeyPair pair;
        EXPECT_TRUE(seed.DeriveSocialIdKeypair(pair));
        std::memcpy(address.Bytes, pair.GetPublicKey().Bytes, 32);
        EXPECT_TRUE(seed.DeriveDataKeypair(rt::String_Ref("PublicData"), pair));
        public_data = pair.GetPublicKey();
        EXPECT_TRUE(seed.DeriveDataKeypair(rt::String_Ref("PrivateInfo"), private_info_pair));
        private_info = private_info_pair.GetPublicKey();
    }
};

// The recovery words of a seed's account.
inline std::string WordsOf(uint8_t seed_byte)
{
    jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(seed_byte);
    rt::String words;
    jxq::MnemonicEncode(seed.Bytes, jxq::MrcRootSecretSeed::KEY_BYTES, words);
    return std::string(words.Begin(), words.GetLength());
}

class Device final : public osn::MigrationHost
{
public:
    explicit Device(jxq::NetworkServiceCore& core) : migration(core, *this)
    {
        std::filesystem::create_directories(folder / "cache");
    }
    ~Device() { migration.Term(); }

    // The account of ACCOUNT_SEED, made here and signed in with passcode "main".
    void SignInAccount()
    {
        jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(ACCOUNT_SEED);
        ASSERT_TRUE(sessions.UserCreate(rt::String_Ref("main"), 0, &seed));
        ASSERT_TRUE(user.UserSetName(rt::String_Ref("Ann")));
    }
    // The same account on this device, signed out.
    void HoldAccount()
    {
        SignInAccount();
        ASSERT_TRUE(sessions.UserLogout(false));
    }
    bool SignedInAs(const osn::ContactAddress& address) const
    {
        return sessions.GetUserNumber() >= 0 && user.GetMyAddress() == address;
    }

    // osn::MigrationHost.
    int UserFind(const osn::ContactAddress& address) override { return sessions.UserFind(address); }
    bool UserLogin(int index, const osn::HashValue& hash) override { return sessions.UserLogin(index, hash); }
    bool UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed) override
    {
        return sessions.UserLoginWithRootSeed(index, seed);
    }
    bool UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                    const jxq::MrcRootSecretSeed& seed) override
    {
        created_flags = flags;
        return sessions.UserCreate(passcode, flags, &seed);
    }
    bool UserMigrate(const rt::String_Ref& name, const osn::LocalUserMigrated& record) override
    {
        migrated_name = std::string(name.Begin(), name.GetLength());
        migrated_views = record.count;
        migrations++;
        return sessions.UserMigrate(name, record);
    }
    bool GetSignedInAccount(osn::MigrationAccount& out) override
    {
        if(user.GetCurrentView() == osn::VIEW_NONE)
            return false;
        out.address = user.GetMyAddress();
        out.public_data = user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
        out.private_info = user.GetDataKey(osn::DATA_KEY_PRIVATE_INFO);
        out.name = std::string(user.GetUserName().Begin(), user.GetUserName().GetLength());
        return true;
    }
    bool VerifyPasscode(const rt::String_Ref& passcode) override { return user.VerifyPasscode(passcode); }
    bool CopyCurrentShadowedPasscode(osn_view& view, osn::HashValue& out) override
    {
        view = user.GetCurrentView();
        return user.CopyCurrentShadowedPasscode(out);
    }
    bool PrepareMigrationData(osn::LocalUserMigrated& out) override { return user.PrepareMigrationData(out); }
    void Preload(uint32_t slot, const jxq::PublicKey& owner) override
    {
        std::lock_guard<std::mutex> hold(records.lock);
        records.preloads.push_back(std::to_string(slot) + " " + std::to_string(owner.Bytes[0]));
    }
    bool HasValue(uint32_t slot, const jxq::PublicKey& owner) override
    {
        std::lock_guard<std::mutex> hold(records.lock);
        return records.held.count(Of(slot, owner)) != 0;
    }
    bool IsValueMissing(uint32_t slot, const jxq::PublicKey& owner) override
    {
        std::lock_guard<std::mutex> hold(records.lock);
        return records.missing.count(Of(slot, owner)) != 0;
    }
    bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out) override
    {
        std::lock_guard<std::mutex> hold(records.lock);
        auto found = records.private_records.find(Of(slot, key.GetPublicKey()));
        if(found == records.private_records.end())
            return false;
        out = found->second;
        return true;
    }

    testing_support::TempFolder folder;
    local_user_testing::RecordingHost local_host;
    local_user_testing::RecordingModules modules;
    osn::CredentialKeychain keychain{rt::String_Ref(folder / "keychain")};
    osn::LocalUser user{local_host, keychain};
    osn::UserSessions sessions{user, modules, local_host, keychain, folder / "data", folder / "cache"};
    Records records;
    std::string migrated_name;
    uint16_t migrated_views = 0;
    int migrations = 0;
    uint32_t created_flags = 0;
    osn::MigrationCore migration;
};
} // namespace migration_test
