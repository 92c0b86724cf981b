// The signed-in user's data sync and data health over the node's real replicated store, on cores
// of the datagram fabric: the user's values saved with their lifetimes give the health figures
// from the store's own records, and a value the user's other device saves is heard while the
// user's values are followed.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/global_storage.h"
#include "qmx_vyra/src/nodes/local_user.h"
#include "qmx_vyra/src/nodes/node_replicated_store.h"
#include "qmx_vyra/src/nodes/node_user_data_store.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Drives a replicated store by hand and checks what the user data layer reads from it. The fixture
// saves values under the user's keys on a single core, finishes their proof of work in the test
// thread, and compares the health figures with the days left. The second part joins two stores in
// one swarm, saves through the first and watches the second with a listener. Time moves only when
// the test runs the fabric, so expiry times can be compared exactly.
constexpr int64_t DAY_MS = 86'400'000;

// Collects the notices of updated values. The first key byte and the slot are enough to tell which
// value was meant.
struct HeardValues final : osn::ReplicatedStoreListener
{
    std::mutex lock;
    std::vector<std::pair<uint8_t, uint32_t>> heard; // first key byte, slot

    void OnReplicatedValueUpdated(const jxq::PublicKey& key, uint32_t slot) override
    {
        std::lock_guard<std::mutex> hold(lock);
        heard.emplace_back(key.Bytes[0], slot);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heard.size();
    }
};

// Each layer is built on the one before: the store needs the core and the storage, and the data
// store needs the replicated store.
class RealStoreUserData : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    fabric::Fabric net{29};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::GlobalStorage storage;
    std::unique_ptr<osn::NodeReplicatedStore> store;
    local_user_testing::RecordingHost host;
    osn::CredentialKeychain keychain{rt::String_Ref(temp / "keychain")};
    osn::LocalUser user{host, keychain};
    HeardValues listener;
    std::unique_ptr<osn::NodeUserDataStore> data;

    void SetUp() override
    {
        jxq::DhtAddress swarm;
        std::memset(swarm.Bytes, 'u', sizeof(swarm.Bytes));
        ASSERT_TRUE(core.Start("u", 5000, {}, jxq::NETSVC_HOB | jxq::NETSVC_SMB));
        ASSERT_TRUE(storage.Init(rt::String_Ref(temp / "global")));
        store = std::make_unique<osn::NodeReplicatedStore>(core, storage);
        ASSERT_TRUE(store->Init(core._GetSwarmBroadcast()->Join(swarm, 8, "dkvs"), false));
        // Called directly so that the records are loaded, and the store ready, before a test saves
        // anything.
        store->GetStore()._LoadDatabase();
        ASSERT_TRUE(store->GetStore().IsReady());
        // A fixed seed gives the user the same keys in each run.
        const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(4);
        ASSERT_TRUE(user.Create(temp / "user", rt::String_Ref("main"), &seed));
        data = std::make_unique<osn::NodeUserDataStore>(store.get(), listener);
    }
    void TearDown() override
    {
        user.Term();
        // The store ends before the storage and the core that it works on.
        store->Term();
        store.reset();
        storage.Term();
        core.Stop();
    }
    // The value saved now for `days`, its proof of work done.
    void Save(osn::DataKeyRole role, int slot, uint32_t days, const std::string& value = "value")
    {
        jxq::ED_PrivateKey key;
        const int64_t now = core.GetNetworkTime();
        if(role == osn::DATA_KEY_PRIVATE_INFO)
        {
            ASSERT_TRUE(user.SocialPrivateSK(key));
            store->GetStore().SavePrivate(slot, key, now, value.data(), uint32_t(value.size()), nullptr,
                                          days);
        }
        else
        {
            ASSERT_TRUE(user.SocialPublicSK(key));
            osn::DkvsStoreCore::ValueSecret secret;
            // The secret of a public value is taken from the 32 bytes of the user's address.
            std::memcpy(secret.Bytes, user.GetMyAddress().Bytes, 32);
            store->GetStore().SavePublic(slot, key, now, value.data(), uint32_t(value.size()), secret, days);
        }
        // The proof of work is done slice by slice here. Fifty slices are the limit, so work that
        // never ends fails the assertion below and does not hang the test.
        for(int i = 0; i < 50 && store->GetStore().GetPendingWorkCount(); i++)
            store->GetStore()._WorkSlice();
        ASSERT_EQ(store->GetStore().GetPendingWorkCount(), 0u);
    }
    std::pair<int, int> Health()
    {
        // Neither -1 is a figure a test expects, so a result that was never filled in shows up in
        // the comparison.
        int score = -1, full = -1;
        EXPECT_TRUE(osn::GetUserDataHeathy(user, *data, core.GetNetworkTime(), score, full));
        return {score, full};
    }
};

// Three values saved just now for 31 days give the best figures; without the avatar, two thirds
// of the score and no full health; an expired lifetime counts as none.
TEST_F(RealStoreUserData, HealthFiguresComeFromTheStoresRecordsOfTheThreeMainValues)
{
    int64_t expiry = 0;
    // Without a record there is no expiry to read, but the health call still succeeds and reports
    // zero for both figures.
    EXPECT_FALSE(data->GetExpiry(1, user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA), expiry));
    EXPECT_EQ(Health(), std::make_pair(0, 0));

    Save(osn::DATA_KEY_PUBLIC_DATA, 1, 31);
    Save(osn::DATA_KEY_PRIVATE_INFO, 1, 31);
    ASSERT_TRUE(data->GetExpiry(1, user.GetDataKey(osn::DATA_KEY_PUBLIC_DATA), expiry));
    // Exact to the millisecond, as the fabric does not run between the save and this line.
    EXPECT_EQ(expiry, core.GetNetworkTime() + 31 * DAY_MS);
    // Each value counts 1000 for a day left, out of 3 times 31 days: 2 * 31000 / 93 is 666 in
    // whole numbers. The third value brings it to 93000 / 93 = 1000.
    EXPECT_EQ(Health(), std::make_pair(666, 0));
    Save(osn::DATA_KEY_PUBLIC_DATA, 2, 31);
    EXPECT_EQ(Health(), std::make_pair(1000, 1));

    // Two days later each has 29 days left; 32 days later none.
    int score = -1, full = -1;
    // The time is an argument, so later days are judged without moving the clock. 29000 * 3 / 93
    // gives 935, and the health still counts as full.
    ASSERT_TRUE(osn::GetUserDataHeathy(user, *data, core.GetNetworkTime() + 2 * DAY_MS, score, full));
    EXPECT_EQ(std::make_pair(score, full), std::make_pair(29000 * 3 / 93, 1));
    // 31 - 32 is one day below zero; it has to count as 0 and must not make the score negative.
    ASSERT_TRUE(osn::GetUserDataHeathy(user, *data, core.GetNetworkTime() + 32 * DAY_MS, score, full));
    EXPECT_EQ(std::make_pair(score, full), std::make_pair(0, 0));
}

// The user's other device saves the contact database: this device hears it while it follows the
// user's values, and not once the sign-out has let them go, though the value still arrives.
TEST(RealStoresOfTwoDevices, AValueFromTheOtherDeviceIsHeardUntilTheSignOutLetsItGo)
{
    dkvs_test::StoreSwarm swarm(31, 2, 0);
    testing_support::TempFolder temp;
    osn::GlobalStorage storage[2];
    std::unique_ptr<osn::NodeReplicatedStore> stores[2];
    for(uint32_t i = 0; i < 2; i++)
    {
        ASSERT_TRUE(storage[i].Init(rt::String_Ref(temp / ("global" + std::to_string(i)))));
        stores[i] = std::make_unique<osn::NodeReplicatedStore>(swarm.Core(i), storage[i]);
        ASSERT_TRUE(stores[i]->Init(swarm.ids[i], false));
        stores[i]->GetStore()._LoadDatabase();
    }
    // One round for both stores: 100 ms of network time, then the load work and one slice of proof
    // of work. The 600 rounds allowed below are thus a minute of fabric time.
    auto step = [&]
    {
        swarm.Net().Run(100);
        for(auto& store : stores)
        {
            store->GetStore()._ServiceRound();
            store->GetStore()._WorkSlice();
        }
    };
    local_user_testing::RecordingHost host;
    osn::CredentialKeychain keychain{rt::String_Ref(temp / "keychain")};
    osn::LocalUser user{host, keychain};
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(6);
    ASSERT_TRUE(user.Create(temp / "user", rt::String_Ref("main"), &seed));
    HeardValues listener;
    // Follows the second store only. The first one plays the other device, and the same private
    // key serves both, so no second user is needed.
    osn::NodeUserDataStore data(stores[1].get(), listener);
    jxq::ED_PrivateKey key;
    ASSERT_TRUE(user.SocialPrivateSK(key));
    auto save_on_other_device = [&](const std::string& value) {
        stores[0]->SavePrivate(1, key, swarm.Core(0).GetNetworkTime(), value.data(), uint32_t(value.size()),
                               31);
    };
    // Compares the text as well, because an older value in the same slot would also load.
    auto arrived = [&](const std::string& value)
    {
        std::string held;
        return stores[1]->LoadPrivate(1, key, held, nullptr) && held == value;
    };

    // Following begins before the save, so that the arrival itself is what the listener reports.
    ASSERT_TRUE(osn::SetupDataSync(user, data));
    save_on_other_device("database 1");
    for(int i = 0; i < 600 && listener.Count() == 0; i++)
        step();
    // At least one, since the test does not rule out that a value is announced again.
    ASSERT_GE(listener.Count(), 1u);
    EXPECT_EQ(listener.heard.back(),
              std::make_pair(user.GetDataKey(osn::DATA_KEY_PRIVATE_INFO).Bytes[0], uint32_t(1)));
    EXPECT_TRUE(arrived("database 1"));

    osn::CancelDataSync(user, data);
    // Counted after the cancel, so notices that came before it do not disturb the comparison at
    // the end.
    const size_t before = listener.Count();
    step();
    save_on_other_device("database 2");
    // Waits for the value in the store, as the listener is expected to stay silent. Without proof
    // of arrival, an unchanged count would show nothing.
    for(int i = 0; i < 600 && !arrived("database 2"); i++)
        step();
    EXPECT_TRUE(arrived("database 2"));
    EXPECT_EQ(listener.Count(), before);
    // The user ends first, then the stores, and last the storage beneath them.
    user.Term();
    for(auto& store : stores)
        store->Term();
    for(auto& global : storage)
        global.Term();
}
} // namespace
