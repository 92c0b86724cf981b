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
#include "tests/qmx_vyra/src/nodes/loopback_sides.h"
#include "tests/qmx_vyra/support/book_records.h"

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
constexpr vyra_testing::LoopbackSides SIDES = {"QUORVEL_ROAD_SIDE", "QUORVEL_ROAD_BOOTSTRAP",
                                               "MessageRoadOnLoopback.DISABLED_Side"};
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
    const char* folder = std::getenv(SIDES.folder_variable);
    CHILD_CHECK(folder != nullptr);
    const char* bootstrap = std::getenv(SIDES.bootstrap_variable);
    const std::string data = vyra_testing::PrepareSide(folder, bootstrap);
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
    vyra_testing::PrintSidePort();
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();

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

TEST(MessageRoadOnLoopback, ATextSentThroughTheCCallReachesTheOtherProcesssPages)
{
    testing_support::TempFolder temp;
    auto [first, second] = vyra_testing::StartPair(SIDES, temp);
    ASSERT_NE(second, nullptr) << first->ReadUntil("port=");
    EXPECT_NE(second->NumberAfter("port="), 0u);
    const std::string said = first->ReadUntil("got over loopback\n", DEADLINE_MS);
    EXPECT_NE(said.find("got over loopback\n"), std::string::npos) << said;
}
} // namespace
