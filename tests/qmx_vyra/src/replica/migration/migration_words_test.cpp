// The account migration from recovery words on the new device alone: the account the words name,
// a sign-in when the device holds it, a rebuild from its contact database copy (the views it may
// take), or a fresh account; and the views an image gives a record.
#include "qmx_vyra/src/replica/migration/migration_messages.h"
#include "tests/qmx_vyra/src/replica/migration/migration_pair.h"

#include <gtest/gtest.h>

using namespace migration_test;
using osn::AccountMigration;

namespace
{
// Drives a migration that begins with recovery words and follows it through its role and state
// numbers. Words that decode put the state at 5, where the work waits for ticks; a tick that can
// finish moves it to 6, and contents that cannot be read move it to 7. Keys and words come from
// one seed, so the address a device signs in with can be compared with the account's. Tests plant
// records in the device's record store under its lock, and a later tick picks them up. Tests that
// try several inputs build a new device for each, because a finished migration takes no second
// set-up.
class FromWords : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pair.started); }
    Device& device = pair.new_device;
    osn::MigrationCore& migration = pair.new_device.migration;

    FabricPair pair;
    AccountKeys account{ACCOUNT_SEED};
    const std::string words = WordsOf(ACCOUNT_SEED);
};

TEST_F(FromWords, WordsThatDoNotDecodeStartNothing)
{
    EXPECT_FALSE(migration.InitAsNewDeviceWithMnemonic(rt::String_Ref("")));
    EXPECT_FALSE(migration.InitAsNewDeviceWithMnemonic(rt::String_Ref("notaword notaword")));
    // Role and state are still 0, so a refused start leaves the migration free for a later one
    // with good words.
    EXPECT_EQ(migration.GetRole(), 0);
    EXPECT_EQ(migration.GetState(), 0);
}

TEST_F(FromWords, AnAccountHeldHereSignsInOnTheNextTick)
{
    // The account has to be held before the start, since the role is already fixed when
    // InitAsNewDeviceWithMnemonic returns.
    device.HoldAccount();
    ASSERT_TRUE(migration.InitAsNewDeviceWithMnemonic(rt::String_Ref(words)));
    EXPECT_EQ(migration.GetRole(), AccountMigration::ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE);
    EXPECT_EQ(migration.GetState(), 5);
    // A new account under the same identity is refused while the account itself is on this device.
    EXPECT_FALSE(migration.SetupAsNewAccount(rt::String_Ref("other")));
    pair.RunSeconds(1);
    EXPECT_EQ(migration.GetState(), 6);
    EXPECT_TRUE(device.SignedInAs(account.address));
    // The sign-in uses the account as it is held: the rebuild, which would raise this count, does
    // not run.
    EXPECT_EQ(device.migrations, 0);
}

TEST_F(FromWords, AnAccountNotHereIsRebuiltFromItsRecordsWithTheViewsInsideItsImage)
{
    struct Case
    {
        uint16_t claimed, present, taken;
    } cases[] = {{1000, 3, 3}, {40, 40, 32}, {2, 5, 2}, {1, 1, 1}};
    // The views taken are the smallest of the claimed count, the views present and 32. So 1000
    // claimed with 3 present gives 3, 40 with 40 gives 32, and 2 claimed with 5 present gives 2.
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.claimed) + " claimed, " + std::to_string(c.present) + " present");
        Device fresh(pair.new_core);
        ASSERT_TRUE(fresh.migration.InitAsNewDeviceWithMnemonic(rt::String_Ref(words)));
        EXPECT_EQ(fresh.migration.GetRole(), AccountMigration::ROLE_NEW_DEVICE_WORDS);
        EXPECT_EQ(fresh.migration.GetAccountAddress(), account.address);
        // The words carry no account name, so until the records arrive the name is the default one
        // made from the address.
        rt::String default_name;
        jxq::PublicKey address;
        std::memcpy(address.Bytes, account.address.Bytes, 32);
        address.GetDefaultName(default_name);
        EXPECT_EQ(fresh.migration.GetAccountName(),
                  std::string(default_name.Begin(), default_name.GetLength()));
        // Without the copy it waits, with no limit.
        fresh.migration.OnTick();
        EXPECT_EQ(fresh.migration.GetState(), 5);
        {
            // The lock is held only while the record is planted and is released before the tick
            // that reads the store.
            std::lock_guard<std::mutex> hold(fresh.records.lock);
            fresh.records.private_records[Of(CONTACTS, account.private_info)] =
                PackedImage(c.claimed, c.present);
        }
        fresh.migration.OnTick();
        EXPECT_EQ(fresh.migration.GetState(), 6);
        EXPECT_EQ(fresh.migrated_views, c.taken);
        EXPECT_TRUE(fresh.SignedInAs(account.address));
    }
}

TEST_F(FromWords, TheRebuildWaitsForTheProfileAndAvatarAndAsksForThem)
{
    ASSERT_TRUE(migration.InitAsNewDeviceWithMnemonic(rt::String_Ref(words)));
    {
        std::lock_guard<std::mutex> hold(device.records.lock);
        // Asked for at the start: the contact database and preferences, then avatar and profile.
        const std::string pi = std::to_string(account.private_info.Bytes[0]);
        const std::string pd = std::to_string(account.public_data.Bytes[0]);
        EXPECT_EQ(device.records.preloads,
                  (std::vector<std::string>{"1 " + pi, "2 " + pi, "2 " + pd, "1 " + pd}));
        // Cleared so that the count checked below holds only the requests repeated during the
        // wait.
        device.records.preloads.clear();
        device.records.private_records[Of(CONTACTS, account.private_info)] = PackedImage(1, 1);
    }
    // The contact database is present now and the avatar is reported missing, so the avatar alone
    // keeps the state at 5 for the 30 seconds.
    device.records.Miss(AVATAR, account.public_data);
    pair.RunSeconds(30);
    EXPECT_EQ(migration.GetState(), 5);
    EXPECT_GT(device.records.PreloadCount(), 0u);
    device.records.Hold(AVATAR, account.public_data);
    pair.RunSeconds(1);
    EXPECT_EQ(migration.GetState(), 6);
}

TEST_F(FromWords, AnImageThatIsNotAContactDatabaseFails)
{
    for(const std::string& packed : {PackedImage(1, 1, 15), std::string("not an image at all")})
    {
        Device fresh(pair.new_core);
        ASSERT_TRUE(fresh.migration.InitAsNewDeviceWithMnemonic(rt::String_Ref(words)));
        {
            std::lock_guard<std::mutex> hold(fresh.records.lock);
            fresh.records.private_records[Of(CONTACTS, account.private_info)] = packed;
        }
        fresh.migration.OnTick();
        EXPECT_EQ(fresh.migration.GetState(), 7);
        // Reading the image fails before anything is handed to the device, so no half-built
        // account is left behind.
        EXPECT_EQ(fresh.migrations, 0);
    }
}

TEST_F(FromWords, TheIdentityCanBeSetUpAsANewAccountInstead)
{
    // Before the words are given there is no identity to set up, so the call is refused.
    EXPECT_FALSE(migration.SetupAsNewAccount(rt::String_Ref("fresh")));
    ASSERT_TRUE(migration.InitAsNewDeviceWithMnemonic(rt::String_Ref(words)));
    ASSERT_TRUE(migration.SetupAsNewAccount(rt::String_Ref("fresh")));
    // The set-up completes inside the call; unlike the sign-in and the rebuild, it needs no tick.
    EXPECT_EQ(migration.GetState(), 6);
    EXPECT_EQ(device.created_flags, osn::MigrationCore::NEW_ACCOUNT_FLAGS);
    EXPECT_TRUE(device.SignedInAs(account.address));
    EXPECT_TRUE(device.user.VerifyPasscode(rt::String_Ref("fresh")));
    // Done is final: neither a second set-up nor a tick changes it.
    EXPECT_FALSE(migration.SetupAsNewAccount(rt::String_Ref("fresh")));
    pair.RunSeconds(1);
    EXPECT_EQ(migration.GetState(), 6);
}

TEST(MigrationMessages, ANameIsCutWithinItsFieldBeforeACharacter)
{
    // The field takes 64 bytes of text and a zero at index 64. In the last case 63 + 2 = 65 bytes
    // would not fit, so the whole two-byte character goes and 63 bytes are sent, not 64 with half
    // a character.
    struct Case
    {
        std::string name, sent;
    } cases[] = {
        {"Ann", "Ann"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(70, 'a'), std::string(64, 'a')},
        // 63 bytes, then a two-byte character that would end past the field.
        {std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},
    };
    for(const Case& c : cases)
    {
        osn::MigrationAnnounce announce{};
        osn::SetAnnouncedName(announce, c.name);
        EXPECT_EQ(osn::AnnouncedName(announce), c.sent);
        EXPECT_EQ(announce.name[64], 0);
    }
    // A field without its zero gives 64 bytes.
    osn::MigrationAnnounce full;
    // Filling the whole struct leaves no zero in or after the name, so only the reader's own limit
    // of 64 can end it.
    std::memset(&full, 'b', sizeof(full));
    EXPECT_EQ(osn::AnnouncedName(full), std::string(64, 'b'));
}
} // namespace
