// Two processes on loopback, each starting the node through osn_init (with "node") and signing in
// a user who has the other as a contact; the second's bootstrap file names the first at
// 127.0.0.2. The second sends texts through osn_message_send_variant until the test ends it; the
// first prints "got <text>" for each that its pages' callback sees. Each side is this test program
// run again on one disabled test, told its folder, bootstrap and role by the environment.
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_message.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* FOLDER_VARIABLE = "QUORVEL_ROAD_SIDE";
constexpr const char* BOOTSTRAP_VARIABLE = "QUORVEL_ROAD_BOOTSTRAP";
constexpr int DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual seconds
constexpr uint8_t FIRST_SEED = 0x51, SECOND_SEED = 0x52;
constexpr uint32_t SEND_EVERY_MS = 1000;

void PrintReceived(void*, osn_contact, const osn_message* message)
{
    const std::string text(reinterpret_cast<const char*>(message->content.Payload()),
                           message->content.length);
    std::printf("got %s\n", text.c_str());
    std::fflush(stdout);
}

// One side, run as a process of its own: the second (with a bootstrap) sends, the first receives.
TEST(MessageRoadOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(FOLDER_VARIABLE);
    CHILD_CHECK(folder != nullptr);
    const char* bootstrap = std::getenv(BOOTSTRAP_VARIABLE);
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    const std::string data = std::string(folder) + "/data";
    std::filesystem::create_directories(data);
    if(bootstrap)
        std::ofstream(data + "/bootstrap.nodes") << bootstrap << "\n";

    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, bootstrap ? SECOND_SEED : FIRST_SEED, sizeof(seed.Bytes));
    CHILD_CHECK(node.GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    node.GetUserSessions().SocialViewMasterMode(true);
    osn_contact other = osn_contact(
        node.GetContacts()
            ._InsertContact(vyra_testing::MakePerson(node, bootstrap ? FIRST_SEED : SECOND_SEED, 0x0003))
            ->Handle);
    node.UpdateContactPoints(true);
    osn_set_message_callback(&PrintReceived, nullptr);
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();
    std::printf("port=%u\n", unsigned(core.GetUdpPort()));
    std::fflush(stdout);

    const osn::SmartContent text{rt::String_Ref("over loopback")};
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &text.Get();
    const osn_contact_list to{1, &other};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    // Stays up for the other side until the test ends it.
    while(std::chrono::steady_clock::now() < deadline)
    {
        if(bootstrap && core.GetDHT()->GetRoutingTableSize() > 0)
            (void)osn_message_send_variant(&to, 1, 4098, -1, &variant, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(SEND_EVERY_MS));
    }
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
        Self(), "--gtest_filter=MessageRoadOnLoopback.DISABLED_Side", "--gtest_also_run_disabled_tests"});
    unsetenv(FOLDER_VARIABLE);
    unsetenv(BOOTSTRAP_VARIABLE);
    return side;
}

TEST(MessageRoadOnLoopback, ATextSentThroughTheCCallReachesTheOtherProcesssPages)
{
    testing_support::TempFolder temp;
    auto first = StartSide(temp / "a", "");
    const unsigned long port = first->NumberAfter("port=");
    ASSERT_NE(port, 0u) << first->ReadUntil("port=");
    auto second = StartSide(temp / "b", "127.0.0.2:" + std::to_string(port));
    EXPECT_NE(second->NumberAfter("port="), 0u);
    const std::string said = first->ReadUntil("got over loopback\n", DEADLINE_MS);
    EXPECT_NE(said.find("got over loopback\n"), std::string::npos) << said;
}
} // namespace
