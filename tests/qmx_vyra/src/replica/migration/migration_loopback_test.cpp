// The account migration between two devices on real loopback sockets (in a network namespace of
// the test's own when it may make one): both modes end with the account signed in on the new
// device, the old device's stop ends the new device's migration, and the tick and the tunnel
// threads meet the test's thread through the migration's state.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_vyra/src/replica/migration/migration_device.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <memory>

using namespace migration_test;
using testing_support::WaitUntil;

namespace
{
class MigrationOnLoopback : public testing::Test
{
protected:
    void SetUp() override
    {
        // Loopback up, and a veth pair with an address: a core sees a network besides loopback.
        if(_ns.Unshared())
        {
            ASSERT_TRUE(_ns.Sh("ip link set lo up") && _ns.Sh("ip link add q0 type veth peer name q1") &&
                        _ns.Sh("ip addr add 10.99.0.1/24 dev q0") && _ns.Sh("ip link set q0 up") &&
                        _ns.Sh("ip link set q1 up"));
        }
        ASSERT_TRUE(_ns.Run(
            [&]
            {
                return _old_core->Start("old", 0, {}, jxq::NETSVC_MLT, {}, nullptr, 0) &&
                       _new_core->Start("new", 0, {}, jxq::NETSVC_MLT, {}, nullptr, 0);
            }));
    }
    void TearDown() override
    {
        old_device.migration.Term();
        new_device.migration.Term();
        _ns.Run(
            [&]
            {
                _old_core->Stop();
                _new_core->Stop();
            });
        os::DelayedGarbageCollection::Flush();
    }
    // The new device's tick, on this thread, until its state is reached.
    bool TickUntil(int state)
    {
        return WaitUntil(
            [&]
            {
                new_device.migration.OnTick();
                return new_device.migration.GetState() == state;
            });
    }
    bool Connect()
    {
        std::string link;
        return new_device.migration.InitAsNewDevice(link) &&
               old_device.migration.InitAsOldDevice(rt::String_Ref(link), 1);
    }

    fabric::NamespaceThread _ns;
    std::unique_ptr<jxq::NetworkServiceCore> _old_core = std::make_unique<jxq::NetworkServiceCore>(),
                                             _new_core = std::make_unique<jxq::NetworkServiceCore>();
    Device old_device{*_old_core}, new_device{*_new_core};
    AccountKeys account{ACCOUNT_SEED};
};

TEST_F(MigrationOnLoopback, TheSeedModeTakesTheAccountIn)
{
    old_device.SignInAccount();
    new_device.records.Hold(CONTACTS, account.private_info);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitUntil([&] { return old_device.migration.GetState() == 3; }));
    ASSERT_TRUE(old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
    ASSERT_TRUE(WaitUntil([&] { return old_device.migration.GetState() == 6; }));
    ASSERT_TRUE(TickUntil(6));
    EXPECT_TRUE(new_device.SignedInAs(account.address));
    EXPECT_EQ(new_device.migrated_name, "Ann");
}

TEST_F(MigrationOnLoopback, TheSignInModeSignsInWithThePasscodeHash)
{
    old_device.SignInAccount();
    new_device.HoldAccount();
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitUntil([&] { return old_device.migration.GetState() == 2; }));
    ASSERT_TRUE(old_device.migration.ConfirmOnOldDevice(rt::String_Ref("main")));
    ASSERT_TRUE(WaitUntil([&] { return old_device.migration.GetState() == 6; }));
    EXPECT_EQ(new_device.migration.GetState(), 6);
    EXPECT_TRUE(new_device.SignedInAs(account.address));
}

TEST_F(MigrationOnLoopback, TheOldDeviceStoppingEndsTheNewDevicesMigration)
{
    old_device.SignInAccount();
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitUntil([&] { return new_device.migration.GetState() == 4; }));
    old_device.migration.Term();
    ASSERT_TRUE(WaitUntil([&] { return new_device.migration.GetState() == 7; }));
}
} // namespace
