// The account migration between two devices over a real migration tunnel on the datagram fabric:
// the seed and the sign-in modes with the mode the new device corrects, a lost tunnel, and what
// the new device does with messages of a stand-in old device (lengths, states, a record that does
// not grow the announced account).
#include "tests/qmx_vyra/src/replica/migration/migration_pair.h"

#include <gtest/gtest.h>

#include <list>

using namespace migration_test;
using osn::AccountMigration;

namespace
{
constexpr int SEED_MODE = 1, SIGN_IN_MODE = 0;

TEST(MigrationOnFabric, SeedModeTakesTheAccountInOnceItsRecordsArrive)
{
    // Some loss: the tunnel's messages are sent again until they arrive.
    FabricPair pair(21, 0.05);
    ASSERT_TRUE(pair.started);
    pair.old_device.SignInAccount();
    Device& fresh = pair.new_device;
    const AccountKeys account(ACCOUNT_SEED);
    fresh.records.Miss(PROFILE, account.public_data);
    ASSERT_TRUE(pair.Connect(SEED_MODE));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 3; }));
    EXPECT_EQ(fresh.migration.GetRole(), AccountMigration::ROLE_NEW_DEVICE_LINK);
    EXPECT_EQ(fresh.migration.GetState(), 4);
    EXPECT_EQ(fresh.migration.GetMode(), SEED_MODE);
    EXPECT_EQ(fresh.migration.GetAccountName(), "Ann");
    EXPECT_EQ(fresh.migration.GetAccountAddress(), account.address);
    // A wrong passcode changes nothing, so the user may try again.
    EXPECT_FALSE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("wrong")));
    EXPECT_EQ(pair.old_device.migration.GetState(), 3);
    ASSERT_TRUE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
    EXPECT_EQ(pair.old_device.migration.GetState(), 4);
    // The new device reports success once it holds a seed that grows the account, before it
    // has the account's records.
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 6; }));
    EXPECT_EQ(fresh.migration.GetState(), 5);
    jxq::PublicKey key;
    EXPECT_TRUE(fresh.migration.GetAccountPublicDataKey(key) && key == account.public_data);
    // Confirming again answers true and sends nothing.
    EXPECT_TRUE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));

    // Without the contact database copy it waits, asking the store again once more than 2 s have
    // passed: every third tick.
    const size_t asked = fresh.records.PreloadCount();
    pair.RunSeconds(21);
    EXPECT_EQ(fresh.migration.GetState(), 5);
    EXPECT_EQ(fresh.records.PreloadCount(), asked + 7);
    EXPECT_EQ(fresh.migrations, 0);
    // With it, the profile still missing: 10 s more at most.
    fresh.records.Hold(CONTACTS, account.private_info);
    pair.RunSeconds(9);
    EXPECT_EQ(fresh.migration.GetState(), 5);
    ASSERT_TRUE(pair.RunUntil([&] { return fresh.migration.GetState() == 6; }, 3));
    EXPECT_EQ(fresh.migrations, 1);
    EXPECT_EQ(fresh.migrated_name, "Ann");
    EXPECT_EQ(fresh.migrated_views, 1);
    EXPECT_TRUE(fresh.SignedInAs(account.address));
    EXPECT_TRUE(fresh.user.VerifyPasscode(rt::String_Ref("main")));
}

TEST(MigrationOnFabric, WithTheRecordsHeldTheAccountIsTakenInAtOnce)
{
    FabricPair pair;
    ASSERT_TRUE(pair.started);
    pair.old_device.SignInAccount();
    const AccountKeys account(ACCOUNT_SEED);
    pair.new_device.records.Hold(CONTACTS, account.private_info);
    ASSERT_TRUE(pair.Connect(SEED_MODE));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 3; }));
    ASSERT_TRUE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
    // The step that follows the record runs with it, before any tick.
    for(int i = 0; i < 40 && pair.new_device.migration.GetState() != 6; i++)
        pair.net.Run(50);
    EXPECT_EQ(pair.new_device.migration.GetState(), 6);
    EXPECT_TRUE(pair.new_device.SignedInAs(account.address));
}

TEST(MigrationOnFabric, ADeviceHoldingTheAccountLowersTheModeAndSignsInWithThePasscodeHash)
{
    FabricPair pair;
    ASSERT_TRUE(pair.started);
    pair.old_device.SignInAccount();
    pair.new_device.HoldAccount();
    ASSERT_TRUE(pair.Connect(SEED_MODE));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 2; }));
    EXPECT_EQ(pair.old_device.migration.GetMode(), SIGN_IN_MODE);
    EXPECT_EQ(pair.new_device.migration.GetMode(), SIGN_IN_MODE);
    ASSERT_TRUE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 6; }));
    EXPECT_EQ(pair.new_device.migration.GetState(), 6);
    EXPECT_TRUE(pair.new_device.SignedInAs(AccountKeys(ACCOUNT_SEED).address));
    EXPECT_EQ(pair.new_device.migrations, 0);
}

TEST(MigrationOnFabric, AnOldDeviceIgnoresARaisedMode)
{
    FabricPair pair;
    ASSERT_TRUE(pair.started);
    pair.old_device.SignInAccount();
    ASSERT_TRUE(pair.Connect(SIGN_IN_MODE));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.new_device.migration.GetState() == 4; }));
    pair.RunSeconds(3);
    EXPECT_EQ(pair.new_device.migration.GetMode(), SEED_MODE);
    EXPECT_EQ(pair.old_device.migration.GetState(), 1);
    EXPECT_EQ(pair.old_device.migration.GetMode(), SIGN_IN_MODE);
    EXPECT_FALSE(pair.old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
}

TEST(MigrationOnFabric, ALostTunnelEndsBothSidesInFailure)
{
    FabricPair pair;
    ASSERT_TRUE(pair.started);
    pair.old_device.SignInAccount();
    ASSERT_TRUE(pair.Connect(SEED_MODE));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 3; }));
    pair.net.Partition(pair.old_host, pair.new_host);
    ASSERT_TRUE(pair.RunUntil([&] { return pair.old_device.migration.GetState() == 7; }, 60));
    ASSERT_TRUE(pair.RunUntil([&] { return pair.new_device.migration.GetState() == 7; }, 60));
    // Failure is final until the next start; a stop makes the service idle.
    pair.RunSeconds(5);
    EXPECT_EQ(pair.old_device.migration.GetState(), 7);
    pair.old_device.migration.Term();
    EXPECT_EQ(pair.old_device.migration.GetState(), 0);
    EXPECT_EQ(pair.old_device.migration.GetRole(), 0);
}

TEST(MigrationOnFabric, TheOldDeviceNeedsAUserAndALink)
{
    FabricPair pair;
    ASSERT_TRUE(pair.started);
    std::string link;
    ASSERT_TRUE(pair.new_device.migration.InitAsNewDevice(link));
    EXPECT_EQ(osn::QRLinks::Recognize(rt::String_Ref(link)), osne_qrlink_account_migrate);
    EXPECT_FALSE(pair.old_device.migration.InitAsOldDevice(rt::String_Ref(link), SEED_MODE));
    pair.old_device.SignInAccount();
    EXPECT_FALSE(pair.old_device.migration.InitAsOldDevice(rt::String_Ref("[[quor.mg:AAAA]]"), SEED_MODE));
    EXPECT_EQ(pair.old_device.migration.GetRole(), 0);
    EXPECT_TRUE(pair.old_device.migration.InitAsOldDevice(rt::String_Ref(link), SEED_MODE));
    EXPECT_EQ(pair.old_device.migration.GetRole(), AccountMigration::ROLE_OLD_DEVICE);
    EXPECT_EQ(pair.old_device.migration.GetState(), 1);
}

// The new device's answers to a stand-in old device, message by message.
class FromAStandIn : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.started);
        ASSERT_TRUE(pair.OpenRaw(peer));
    }
    int State() { return pair.new_device.migration.GetState(); }
    // The messages the new device sent, by type.
    std::vector<int> Types()
    {
        std::vector<int> types;
        for(const std::string& m : peer.Received())
            types.push_back(uint8_t(m[0]));
        return types;
    }
    std::string Cut(const std::string& bytes, int delta)
    {
        std::string cut = bytes;
        cut.resize(size_t(int(bytes.size()) + delta), '\0');
        return cut;
    }
    template <typename Message> std::string Bytes(const Message& m)
    {
        return std::string(reinterpret_cast<const char*>(&m), sizeof(m));
    }

    // The stand-ins outlive the cores, whose tunnels tell them their ends.
    RawPeer peer;
    std::list<RawPeer> more_peers;
    FabricPair pair;
    AccountKeys account{ACCOUNT_SEED};
};

TEST_F(FromAStandIn, MessagesOfAnotherLengthOrStateAreIgnored)
{
    const std::string announce = Bytes(AnnounceOf(account));
    const std::string record = Bytes(*RecordOf(ACCOUNT_SEED));
    osn::MigrationPasscode sign_in{};
    sign_in.type = osn::MIGRATION_PASSCODE;
    // Before the announcement nothing else counts, and an announcement a byte short or long is none.
    for(const std::string& m : {Cut(announce, -1), Cut(announce, 1), record, Bytes(sign_in),
                                std::string("\x05\x01", 2), std::string("\x09"), std::string()})
        if(!m.empty())
            pair.Send(m);
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(Types().empty());
    pair.Send(announce);
    EXPECT_EQ(State(), 4);
    ASSERT_EQ(Types(), std::vector<int>{osn::MIGRATION_MODE});
    const std::string reply = peer.Received()[0];
    ASSERT_EQ(reply.size(), 34u);
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(reply.substr(2), std::string(reinterpret_cast<const char*>(account.address.Bytes), 32));
    // A second announcement, a passcode in the seed mode and a record a byte short: ignored.
    for(const std::string& m : {announce, Bytes(sign_in), Cut(record, -1)})
        pair.Send(m);
    EXPECT_EQ(State(), 4);
    EXPECT_EQ(Types().size(), 1u);
    EXPECT_EQ(pair.new_device.migration.GetAccountName(), "Ann");
}

TEST_F(FromAStandIn, ARecordThatDoesNotGrowTheAnnouncedAccountFails)
{
    const AccountKeys other(0x61);
    struct Case
    {
        const char* what;
        uint8_t seed_of_record;
        bool record_names_other;
        bool announce_other_keys;
    } cases[] = {
        {"another seed under the announced address", 0x61, false, false},
        {"another account's own record", 0x61, true, false},
        {"the announced seed under another address", ACCOUNT_SEED, true, false},
        {"data keys announced that the seed does not grow", ACCOUNT_SEED, false, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pair.new_device.migration.Term();
        RawPeer& fresh_peer = more_peers.emplace_back();
        ASSERT_TRUE(pair.OpenRaw(fresh_peer));
        osn::MigrationAnnounce announce = AnnounceOf(account);
        if(c.announce_other_keys)
            std::memcpy(announce.public_data, other.public_data.Bytes, 32);
        pair.Send(announce);
        ASSERT_EQ(State(), 4);
        auto record = RecordOf(c.seed_of_record);
        std::memcpy(record->record.address, (c.record_names_other ? other : account).address.Bytes, 32);
        pair.Send(*record);
        EXPECT_EQ(State(), 7);
        const std::vector<std::string> answers = fresh_peer.Received();
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1], std::string("\x05\x00", 2));
        EXPECT_EQ(pair.new_device.migrations, 0);
        pair.old_core.GetMultiLinkTunnels()->CloseTunnel(pair.raw);
    }
    jxq::PublicKey key;
    EXPECT_FALSE(pair.new_device.migration.GetAccountPublicDataKey(key));
}

TEST_F(FromAStandIn, ARecordOfMoreThan32ViewsFails)
{
    pair.Send(AnnounceOf(account));
    auto record = RecordOf(ACCOUNT_SEED);
    record->record.count = 33;
    pair.Send(*record);
    EXPECT_EQ(State(), 7);
    EXPECT_EQ(peer.Received().back(), std::string("\x05\x00", 2));
}

TEST_F(FromAStandIn, TheLinkTakesOneTunnelOnlyWhileItWaits)
{
    osn::MigrationCore& m = pair.new_device.migration;
    sec::DataBlock<32, false> uid;
    jxq::DhtAddress device;
    jxq::MLT_TunnelCreateInfo info;
    EXPECT_FALSE(m.IdentifyIncomingConnection(nullptr, 0, &uid, &device));
    EXPECT_FALSE(m.ResolveIncomingConnection(nullptr, 0, &info));
    // A new link, and after its tunnel's announcement no second tunnel either.
    std::string link;
    ASSERT_TRUE(m.InitAsNewDevice(link));
    EXPECT_TRUE(m.IdentifyIncomingConnection(nullptr, 0, &uid, &device));
    EXPECT_EQ(device, jxq::DhtAddress{});
    EXPECT_TRUE(m.ResolveIncomingConnection(nullptr, 0, &info));
    EXPECT_EQ(info.app_id, osn::MigrationCore::APP_ID);
    EXPECT_FALSE(m.ResolveIncomingConnection(nullptr, 0, &info));
}
} // namespace
