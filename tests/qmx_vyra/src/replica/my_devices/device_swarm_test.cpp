// Three devices of one account on the fabric find each other through their private swarm.
#include "qmx_vyra/src/replica/my_devices/device_swarm.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/replica/my_devices/my_devices.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace osn;

namespace
{
// Runs the device list over a real swarm on simulated network nodes. MyDevices composes a device's
// packets and hands them to its host, SwarmDevice, which passes them to DeviceSwarm for sending;
// packets that arrive go from the network core through the swarm back into MyDevices. All devices
// share this secret, which both seals the packets and names the swarm they join. A device is
// started before it joins and leaves before it stops. Time on the fabric passes only while a test
// runs it, so waiting means stepping it.
const uint8_t SECRET[32] = {0x5E, 0xC2, 0xE7};

struct SwarmDevice final : DeviceSyncHost
{
    SwarmDevice(jxq::NetworkServiceCore& network, uint8_t id_byte) : core(network)
    {
        std::memset(own.id.Bytes, id_byte, 20);
        own.sign_in_time = core.GetNetworkTime();
        // The store must be open before the runtime database is taken from it, and Start comes
        // last because the device list asks its host for that database.
        EXPECT_TRUE(store.Open((folder / "db").c_str()));
        runtime = store.Get("runtime", true);
        devices.Start(SECRET, own);
    }
    ~SwarmDevice()
    {
        // Leaving first cuts off arriving packets, so the swarm does not pass one to a device list
        // that has been stopped.
        swarm.Leave();
        devices.Stop();
    }

    int64_t GetNetworkTime() const override { return core.GetNetworkTime(); }
    ext::RocksDB* GetRuntimeStore() override { return &runtime; }
    void Broadcast(const std::string& packet) override
    {
        // With the flag off, what the device list broadcasts is dropped here, while packets the
        // swarm sends by itself still go out.
        if(broadcasts)
            swarm.Broadcast(packet);
    }
    void PushEvent(osn_event) override {}
    void OnAccessPointsObserved(const jxq::DhtAddress&, const jxq::NodeAccessPoints&, int64_t) override
    {
        access_points++;
    }
    bool GetNodeAccessPoints(jxq::NodeAccessPoints& out) override
    {
        return core.GetNodeAccessPoints(out, ~0u, 1);
    }
    void ClearAutoLogin() override {}

    size_t Listed()
    {
        std::vector<osn_device_info> list;
        devices.Populate(list);
        return list.size();
    }

    jxq::NetworkServiceCore& core;
    OwnDevice own;
    testing_support::TempFolder folder;
    ext::RocksStorage store;
    ext::RocksDB runtime;
    std::atomic<int> access_points{0};
    bool broadcasts = true;
    // Declared after the store and database it uses and before the swarm that refers to it:
    // members are destroyed in reverse, so the swarm goes first and the store outlives both.
    MyDevices devices{*this};
    DeviceSwarm swarm{core, devices};
};
} // namespace

TEST(DeviceSwarm, ThreeDevicesOfOneAccountFindEachOtherOnTheFabric)
{
    dht_test::SwarmFabric s(53, "DeviceSwarm", 3, jxq::NETSVC_SMB);
    std::vector<std::unique_ptr<SwarmDevice>> devices;
    for(uint32_t i = 0; i < 3; i++)
    {
        // The ids A0, A1 and A2 differ while the secret is the same, which makes them three
        // devices of one account.
        devices.push_back(std::make_unique<SwarmDevice>(*s.f.nodes[i].core, uint8_t(0xA0 + i)));
        ASSERT_TRUE(devices.back()->swarm.Join(SECRET, devices.back()->own.id));
    }
    auto all_listed = [&]
    {
        for(auto& device : devices)
            if(device->Listed() != 3)
                return false;
        return true;
    };
    // Discovery takes no fixed time, so the fabric is stepped a second at a time and the loop ends
    // as soon as the lists are full, or after 120 steps.
    for(uint32_t second = 0; second < 120 && !all_listed(); second++)
        s.f.net.Run(1000);
    EXPECT_TRUE(all_listed());
    for(auto& device : devices)
    {
        EXPECT_EQ(device->devices.GetOnlineCount(), 3u);
        EXPECT_GE(device->access_points.load(), 3);
    }
    // Left, a device is no longer heard; the others see it go offline after 15 s.
    devices[2]->swarm.Leave();
    s.f.net.Run(20000);
    // The count includes the device itself, so 3 falls to 2.
    EXPECT_EQ(devices[0]->devices.GetOnlineCount(), 2u);
}

TEST(DeviceSwarm, ANewPeerOfTheSwarmHearsOfThisDeviceWithoutABroadcast)
{
    dht_test::SwarmFabric s(54, "DeviceSwarm", 2, jxq::NETSVC_SMB);
    std::vector<std::unique_ptr<SwarmDevice>> devices;
    for(uint32_t i = 0; i < 2; i++)
    {
        devices.push_back(std::make_unique<SwarmDevice>(*s.f.nodes[i].core, uint8_t(0xB0 + i)));
        // Set before Join, so that no ordinary broadcast can reach the other device and make the
        // test pass for the wrong reason.
        devices.back()->broadcasts = false; // only the answers to the DHT's peer reports go out
        ASSERT_TRUE(devices.back()->swarm.Join(SECRET, devices.back()->own.id));
    }
    // Each lists itself once it composes its packets, and the other once the DHT reports it.
    for(uint32_t second = 0; second < 120 && (devices[0]->Listed() < 2 || devices[1]->Listed() < 2); second++)
        s.f.net.Run(1000);
    EXPECT_EQ(devices[0]->Listed(), 2u);
    EXPECT_EQ(devices[1]->Listed(), 2u);
    EXPECT_GE(devices[0]->access_points.load(), 1);
}

// Packets keep arriving through the core's dispatcher on another thread while the device joins and
// leaves its swarm again and again: each is handled or dropped whole.
TEST(DeviceSwarm, JoiningAndLeavingWhilePacketsArriveIsSafe)
{
    dht_test::SwarmFabric s(55, "DeviceSwarm", 1, jxq::NETSVC_SMB);
    jxq::NetworkServiceCore& core = *s.f.nodes[0].core;
    SwarmDevice device(core, 0xC0);
    // One composed packet is enough: the feeder sends copies of it, and whether the device list
    // accepts a repeat does not matter here.
    const std::string packet = device.devices.ComposeSyncPackets().at(0);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread feeder(
        [&]
        {
            while(!done.load())
            {
                std::string copy = packet; // the dispatcher may change the bytes in place
                jxq::PacketRecvContext context;
                context.sender = fabric::Endpoint("10.0.9.9", 5000);
                core.OnRecv(copy.data(), uint32_t(copy.size()), context);
                delivered++;
            }
        });
    int joined = 0;
    for(int round = 0; round < 100; round++)
    {
        // Join's answer is added as 0 or 1, so a single refused join leaves the sum below 100.
        joined += device.swarm.Join(SECRET, device.own.id);
        device.swarm.Leave();
    }
    // The 100 rounds may end before the feeder thread has run at all. A failure here must not
    // return from the test, since the thread still has to be stopped and joined.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return delivered.load() > 0; }));
    done = true;
    feeder.join();
    EXPECT_EQ(joined, 100);
    EXPECT_FALSE(device.swarm.IsJoined());
}
