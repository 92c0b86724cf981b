// Two processes on loopback signed in to one account, as two devices of one user: each starts the
// node through osn_init (with "node": no LAN discovery, no UPnP) and signs in from one seed; the
// second's bootstrap file names the first at 127.0.0.2. Device sync finds the other device through
// the account's private swarm, and each lists it online beside itself. Each side is this test
// program run again on one disabled test, told its folder and bootstrap by the environment; it
// prints its port, then "listed <count>" once it lists both devices or its deadline passes.
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/loopback_sides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr vyra_testing::LoopbackSides SIDES = {"QUORVEL_DEVICES_SIDE", "QUORVEL_DEVICES_BOOTSTRAP",
                                               "DevicesOnLoopback.DISABLED_Side"};
constexpr int LIST_DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual seconds

// This device (state 100) and the other device online (state 1).
size_t ListedOnline(osn::UserDevices& devices)
{
    std::vector<osn_device_info> list;
    devices.Populate(list);
    return size_t(std::count_if(list.begin(), list.end(),
                                [](const osn_device_info& d) { return d.state == 100 || d.state == 1; }));
}

// One side, run as a process of its own.
TEST(DevicesOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(SIDES.folder_variable);
    CHILD_CHECK(folder != nullptr);
    const std::string data = vyra_testing::PrepareSide(folder, std::getenv(SIDES.bootstrap_variable));
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(0x5D);
    CHILD_CHECK(node.GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    vyra_testing::PrintSidePort();
    osn::UserDevices* devices = node.GetUserDevices();
    CHILD_CHECK(devices != nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LIST_DEADLINE_MS);
    while(ListedOnline(*devices) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t listed = ListedOnline(*devices);
    std::printf("listed %zu\n", listed);
    std::fflush(stdout);
    // Stays up for the other side until the test ends it.
    while(listed == 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    osn_term();
}

TEST(DevicesOnLoopback, TwoDevicesOfOneAccountListEachOther)
{
    testing_support::TempFolder temp;
    auto [first, second] = vyra_testing::StartPair(SIDES, temp);
    ASSERT_NE(second, nullptr) << first->ReadUntil("port=");
    const std::string said_second = second->ReadUntil("\nlisted 2\n", LIST_DEADLINE_MS);
    EXPECT_NE(said_second.find("\nlisted 2\n"), std::string::npos) << said_second;
    const std::string said_first = first->ReadUntil("\nlisted 2\n", LIST_DEADLINE_MS);
    EXPECT_NE(said_first.find("\nlisted 2\n"), std::string::npos) << said_first;
}
} // namespace
