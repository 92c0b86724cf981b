// Two processes on loopback, each starting the node through osn_init (with "node": no LAN
// discovery, no UPnP) and signing a user in; the second's bootstrap file names the first at
// 127.0.0.2, and each node's DHT comes to hold the other. Each side is this test program run
// again on one disabled test, told its folder and bootstrap by the environment; it prints its
// port, then "found" once its user is signed in and its DHT holds a node.
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/loopback_sides.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr vyra_testing::LoopbackSides SIDES = {"QUORVEL_LOOPBACK_SIDE", "QUORVEL_LOOPBACK_BOOTSTRAP",
                                               "UsersOnLoopback.DISABLED_Side"};
constexpr int FIND_DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual second

// One side, run as a process of its own.
TEST(UsersOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(SIDES.folder_variable);
    ASSERT_NE(folder, nullptr);
    const std::string data = vyra_testing::PrepareSide(folder, std::getenv(SIDES.bootstrap_variable));
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    ASSERT_TRUE(osn_init(&dir, nullptr, nullptr, nullptr, false));
    const osn_cstr passcode = {4, "main"};
    ASSERT_TRUE(osn_user_create(&passcode, 0));
    vyra_testing::PrintSidePort();
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();
    jxq::MainlineDHT& dht = *core.GetDHT();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FIND_DEADLINE_MS);
    while(dht.GetRoutingTableSize() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool found =
        dht.GetRoutingTableSize() > 0 && osn_user_get_index() == 0 && osn::StartedNode()->IsReady();
    std::printf(found ? "found\n" : "not found\n");
    std::fflush(stdout);
    // Stays up for the other side until the test ends it.
    while(found)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    osn_term();
}

TEST(UsersOnLoopback, TwoNodesWithSignedInUsersFindEachOther)
{
    testing_support::TempFolder temp;
    auto [first, second] = vyra_testing::StartPair(SIDES, temp);
    ASSERT_NE(second, nullptr) << first->ReadUntil("port=");
    EXPECT_NE(second->NumberAfter("port="), 0u);
    const std::string said_second = second->ReadUntil("found\n", FIND_DEADLINE_MS);
    EXPECT_NE(said_second.find("\nfound\n"), std::string::npos) << said_second;
    const std::string said_first = first->ReadUntil("found\n", FIND_DEADLINE_MS);
    EXPECT_NE(said_first.find("\nfound\n"), std::string::npos) << said_first;
}
} // namespace
