/*
 * Checks how a user's six stored values are followed in a data store, listed in a "keys" file,
 * released again and summed up as health figures. A recording store takes the place of a real one:
 * SetupDataSync and CancelDataSync leave their calls in it as texts, while GetUserDataHeathy reads
 * the expiries a test has put there. Both tests start from a user created from a fixed seed in a
 * temporary folder. Locking the user matters differently to the two: a cancel still releases
 * everything, but the health figures are refused.
 */
#include "qmx_vyra/src/nodes/user_data_sync.h"

#include "qmx_vyra/src/nodes/local_user.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

using namespace local_user_testing;

namespace
{
// Records every call as "<what> <slot> <key byte 0>"; holds expiries the test sets.
struct RecordingStore final : osn::UserDataStore
{
    std::vector<std::string> calls;
    std::map<std::pair<int, uint8_t>, int64_t> expiries; // (slot, key byte 0)

    // Only the key's first byte is recorded, which is enough to tell the user's keys apart as long
    // as those bytes differ.
    void Add(const char* what, uint8_t slot, const jxq::PublicKey& key)
    {
        calls.push_back(std::string(what) + " " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]));
    }
    void Track(uint8_t slot, const jxq::PublicKey& key) override { Add("track", slot, key); }
    void Untrack(uint8_t slot, const jxq::PublicKey& key) override { Add("untrack", slot, key); }
    // The two periods are checked here on each call, as the recorded text leaves them out.
    void MaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key, uint32_t renew, uint32_t target) override
    {
        EXPECT_EQ(renew, 2u);
        EXPECT_EQ(target, 31u);
        Add("keep", slot, key);
    }
    void UnmaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key) override { Add("release", slot, key); }
    // A value without an entry is reported as not held, and expiry is then left untouched.
    bool GetExpiry(uint8_t slot, const jxq::PublicKey& key, int64_t& expiry) const override
    {
        auto at = expiries.find({slot, key.Bytes[0]});
        if(at == expiries.end())
            return false;
        expiry = at->second;
        return true;
    }
};

class UserDataSyncTest : public testing::Test
{
protected:
    // The order of these members matters: the keychain and dir are built from folder, and user
    // from host and keychain, so each must be declared after what it uses.
    testing_support::TempFolder folder;
    RecordingHost host;
    osn::CredentialKeychain keychain{rt::String_Ref(folder / "keychain")};
    osn::LocalUser user{host, keychain};
    RecordingStore store;
    std::string dir = folder / "no_0";

    void SetUp() override
    {
        std::filesystem::create_directories(dir);
        jxq::MrcRootSecretSeed seed = SeedOf(1);
        ASSERT_TRUE(user.Create(dir, rt::String_Ref("main"), &seed));
    }
    std::string Key(osn::DataKeyRole role) const { return std::to_string(user.GetDataKey(role).Bytes[0]); }
};

TEST_F(UserDataSyncTest, FollowsTheSixValuesAndListsTheirKeys)
{
    ASSERT_TRUE(osn::SetupDataSync(user, store));
    const std::string pub = Key(osn::DATA_KEY_PUBLIC_DATA), priv = Key(osn::DATA_KEY_PRIVATE_INFO);
    std::vector<std::string> expected;
    // The order is part of the expectation: four slots of the public key, then two of the private
    // one, each tracked before it is kept alive, which makes twelve calls.
    for(auto [slot, key] : std::vector<std::pair<int, std::string>>{
            {2, pub}, {1, pub}, {3, pub}, {4, pub}, {1, priv}, {2, priv}})
    {
        expected.push_back("track " + std::to_string(slot) + " " + key);
        expected.push_back("keep " + std::to_string(slot) + " " + key);
    }
    EXPECT_EQ(store.calls, expected);

    const std::string keys = Read(dir + "/keys");
    // Each value has a 32-byte record: the first 31 bytes of its key, then the slot in place of
    // the last byte. The sixth record starts at 5 * 32 = 160 and its slot is at 191.
    ASSERT_EQ(keys.size(), 6u * 32);
    EXPECT_EQ(std::memcmp(keys.data(), user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA).Bytes, 31), 0);
    EXPECT_EQ(keys[31], 2);
    EXPECT_EQ(std::memcmp(keys.data() + 5 * 32, user.GetDataKey(osn::DATA_KEY_PRIVATE_INFO).Bytes, 31), 0);
    EXPECT_EQ(keys[6 * 32 - 1], 2);

    // Released at sign-out even from the locked state; nothing to release with no user.
    store.calls.clear();
    user.LockSocialView();
    osn::CancelDataSync(user, store);
    // Six values, each untracked and then released.
    ASSERT_EQ(store.calls.size(), 12u);
    EXPECT_EQ(store.calls[0], "untrack 2 " + pub);
    EXPECT_EQ(store.calls[1], "release 2 " + pub);
    store.calls.clear();
    user.Term();
    osn::CancelDataSync(user, store);
    EXPECT_TRUE(store.calls.empty());
}

TEST_F(UserDataSyncTest, HealthFiguresFromTheStoredLifetimes)
{
    const int64_t now = host.now, month = 31LL * 86'400'000;
    const uint8_t pub = user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA).Bytes[0];
    const uint8_t priv = user.GetDataKey(osn::DATA_KEY_PRIVATE_INFO).Bytes[0];
    struct Case
    {
        const char* name;
        int64_t avatar, profile, database; // remaining ms; -1: not held
        // The score is the mean of the three remaining times in thousandths of 31 days, rounded
        // down. Two full values of three give 666. An expired value adds nothing rather than
        // taking away. 31 * 86'400 ms is one thousandth of 31 days, hence the score 1, and full is
        // still 1 because all three are alive.
        int score, full;
    };
    const Case cases[] = {
        {"all saved now for 31 days", month, month, month, 1000, 1},
        {"the avatar missing", -1, month, month, 666, 0},
        {"longer lifetimes are capped", 3 * month, 3 * month, 3 * month, 1000, 1},
        {"expired or nearly", 86'399, -86'400'000, month, 333, 0},
        {"short but alive", 31 * 86'400, 31 * 86'400, 31 * 86'400, 1, 1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        store.expiries.clear();
        // Leaving the entry out for -1 makes GetExpiry return false, which is how a missing value
        // looks to the code under test.
        auto put = [&](uint8_t slot, uint8_t key, int64_t left)
        {
            if(left != -1)
                store.expiries[{slot, key}] = now + left;
        };
        put(2, pub, c.avatar);
        put(1, pub, c.profile);
        put(1, priv, c.database);
        // Starting from -1 shows that both figures are really written, even where 0 is expected.
        int score = -1, full = -1;
        ASSERT_TRUE(osn::GetUserDataHeathy(user, store, now, score, full));
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(full, c.full);
    }
    user.LockSocialView();
    int score = -1, full = -1;
    // A locked user gets no figures, yet both outputs are still set to 0.
    EXPECT_FALSE(osn::GetUserDataHeathy(user, store, now, score, full));
    EXPECT_EQ(score, 0);
    EXPECT_EQ(full, 0);
}
} // namespace
