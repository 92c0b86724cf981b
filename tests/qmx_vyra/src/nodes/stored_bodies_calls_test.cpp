// The C calls over the relay's stored media bodies between two users: the sender holds a body it
// sent, the recipient's relay fetches it on learning of it, a body nobody named is unavailable
// whether or not a fetch is asked for, and a held body is written out to a path the caller is told.
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "tests/qmx_vyra/src/nodes/published_node.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using namespace road_testing;
using StoredBodiesOnFabric = TwoUsersOnFabric;

constexpr int32_t HELD = 1000, UNAVAILABLE = -2;

TEST_F(StoredBodiesOnFabric, BothSidesHoldASentBodyWhichIsWrittenOutWhereTheCallerIsTold)
{
    SignInBoth();
    const std::string body(5000, 'b');
    SendBlobToB(body);
    osn_messages* page =
        b.node->GetUserModules().GetChatModules().chats.GetHistory(a_in_b, LLONG_MAX, 0, 1, false);
    ASSERT_TRUE(page && page->count == 1);
    const osn_message_offloads* offloads = page->messages[0]->offloads;
    ASSERT_TRUE(offloads && offloads->total == 1);
    const osn_hash hash = offloads->Hashes()[0];
    osn_free(page->messages[0]);
    osn_free(page);

    {
        vyra_testing::PublishedNode published(*b.node);
        EXPECT_EQ(osn_media_offloaded_status(&hash, false), HELD);
        osn_hash unknown;
        std::memset(unknown.bytes, 0x3C, sizeof(unknown.bytes));
        EXPECT_EQ(osn_media_offloaded_status(&unknown, false), UNAVAILABLE);
        EXPECT_EQ(osn_media_offloaded_status(&unknown, true), UNAVAILABLE);
    }
    vyra_testing::PublishedNode published(*a.node);
    EXPECT_EQ(osn_media_offloaded_status(&hash, false), HELD) << "the sender keeps what it sent";
    const std::string path = temp / "exported.bin";
    const osn_cstr destination{uint32_t(path.size()), path.data()};
    osn_cstr written{0, nullptr};
    ASSERT_TRUE(osn_media_offloaded_export(&hash, &destination, &written));
    EXPECT_EQ(std::string(written.text, written.length), path);
    osn_free(const_cast<char*>(written.text));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), body);
    EXPECT_TRUE(osn_media_offloaded_export(&hash, &destination, nullptr)) << "no record to tell";
}
} // namespace
