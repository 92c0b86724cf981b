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
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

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
constexpr const char* FOLDER_VARIABLE = "QUORVEL_LOOPBACK_SIDE";
constexpr const char* BOOTSTRAP_VARIABLE = "QUORVEL_LOOPBACK_BOOTSTRAP";
constexpr int FIND_DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual second

// One side, run as a process of its own.
TEST(UsersOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(FOLDER_VARIABLE);
    ASSERT_NE(folder, nullptr);
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    const std::string data = std::string(folder) + "/data";
    std::filesystem::create_directories(data);
    if(const char* bootstrap = std::getenv(BOOTSTRAP_VARIABLE))
        std::ofstream(data + "/bootstrap.nodes") << bootstrap << "\n";

    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    ASSERT_TRUE(osn_init(&dir, nullptr, nullptr, nullptr, false));
    const osn_cstr passcode = {4, "main"};
    ASSERT_TRUE(osn_user_create(&passcode, 0));
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();
    std::printf("port=%u\n", unsigned(core.GetUdpPort()));
    std::fflush(stdout);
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

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::unique_ptr<testing_support::ChildProcess> StartSide(const std::string& folder,
                                                         const std::string& bootstrap)
{
    setenv(FOLDER_VARIABLE, folder.c_str(), 1);
    if(bootstrap.empty())
        unsetenv(BOOTSTRAP_VARIABLE);
    else
        setenv(BOOTSTRAP_VARIABLE, bootstrap.c_str(), 1);
    auto side = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        Self(), "--gtest_filter=UsersOnLoopback.DISABLED_Side", "--gtest_also_run_disabled_tests"});
    unsetenv(FOLDER_VARIABLE);
    unsetenv(BOOTSTRAP_VARIABLE);
    return side;
}

TEST(UsersOnLoopback, TwoNodesWithSignedInUsersFindEachOther)
{
    testing_support::TempFolder temp;
    auto first = StartSide(temp / "a", "");
    const unsigned long port = first->NumberAfter("port=");
    ASSERT_NE(port, 0u) << first->ReadUntil("port=");
    auto second = StartSide(temp / "b", "127.0.0.2:" + std::to_string(port));
    EXPECT_NE(second->NumberAfter("port="), 0u);
    const std::string said_second = second->ReadUntil("found\n", FIND_DEADLINE_MS);
    EXPECT_NE(said_second.find("\nfound\n"), std::string::npos) << said_second;
    const std::string said_first = first->ReadUntil("found\n", FIND_DEADLINE_MS);
    EXPECT_NE(said_first.find("\nfound\n"), std::string::npos) << said_first;
}
} // namespace
