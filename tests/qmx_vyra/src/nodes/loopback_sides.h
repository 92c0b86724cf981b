#pragma once
// Two node processes on loopback for the tests that run this test program again as each side:
// a side is one disabled test, told its folder and the other side's address by the environment.
// The first side starts without a bootstrap file; the second's names the first at 127.0.0.2,
// which reaches the same socket. Each side prints "port=<its UDP port>" once its node is up.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vyra_testing
{
// The environment's names for one pair of sides, and the disabled test each side runs.
struct LoopbackSides
{
    const char* folder_variable;
    const char* bootstrap_variable;
    const char* side_test;
};

// In a side: "-node" (no LAN discovery, no UPnP), the keychain in the side's own folder, and its
// data folder, with the bootstrap file when the side has one; the data folder's path.
inline std::string PrepareSide(const char* folder, const char* bootstrap)
{
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    const std::string data = std::string(folder) + "/data";
    std::filesystem::create_directories(data);
    if(bootstrap)
        std::ofstream(data + "/bootstrap.nodes") << bootstrap << "\n";
    return data;
}

inline void PrintSidePort()
{
    std::printf("port=%u\n", unsigned(osn::g_pNetCore.load()->GetUdpPort()));
    std::fflush(stdout);
}

inline std::unique_ptr<testing_support::ChildProcess>
StartSide(const LoopbackSides& sides, const std::string& folder, const std::string& bootstrap)
{
    setenv(sides.folder_variable, folder.c_str(), 1);
    if(bootstrap.empty())
        unsetenv(sides.bootstrap_variable);
    else
        setenv(sides.bootstrap_variable, bootstrap.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto side = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        self, std::string("--gtest_filter=") + sides.side_test, "--gtest_also_run_disabled_tests"});
    unsetenv(sides.folder_variable);
    unsetenv(sides.bootstrap_variable);
    return side;
}

// The first side, then the second bootstrapped by the first's port; null sides when the first
// printed no port.
struct LoopbackPair
{
    std::unique_ptr<testing_support::ChildProcess> first, second;
};

inline LoopbackPair StartPair(const LoopbackSides& sides, const testing_support::TempFolder& temp)
{
    LoopbackPair pair;
    pair.first = StartSide(sides, temp / "a", "");
    const unsigned long port = pair.first->NumberAfter("port=");
    if(port == 0)
        return pair;
    pair.second = StartSide(sides, temp / "b", "127.0.0.2:" + std::to_string(port));
    return pair;
}
} // namespace vyra_testing
