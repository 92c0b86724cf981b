#include "qmx_net/src/video_streaming/evss_stream_connection.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

#include <fcntl.h>

namespace
{
// A strategy with nothing to send, counting the disconnects it hears of.
struct IdleStrategy : jxq::StreamingDownloadStrategy
{
    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    std::atomic<int> disconnects{0};
    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    void NotifyDisconnect() override { disconnects++; }
};

class ConnectionTest : public ::testing::Test
{
protected:
    fabric::ManualClock clock;
    jxq::EvssManager manager{clock};
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager};
    IdleStrategy strategy{server, "SD"};
    jxq::SystemClock waits;
    int pair[2] = {-1, -1};

    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0); }
    void TearDown() override { close(pair[1]); }
};

// A disconnect from another thread must not close a descriptor the sender may still write to:
// it shuts the socket down (the player sees the end) and leaves the close to the last holder.
TEST_F(ConnectionTest, ADisconnectShutsTheSocketDownOnceAndLeavesItsDescriptorToTheLastHolder)
{
    auto socket = std::make_shared<inet::HttpAcceptedSocket>(pair[0]);
    {
        jxq::VideoStreamConnection connection(socket, true, strategy, waits, 0, 100, 1, "s", "SD");
        ASSERT_TRUE(connection.StartSending()); // no chunk data: it polls
        connection.Disconnect();
        connection.Disconnect();
        connection.WaitForEnd();
        EXPECT_FALSE(connection.HoldsSocket());
    }
    EXPECT_EQ(strategy.disconnects, 1);
    EXPECT_NE(fcntl(pair[0], F_GETFD), -1); // still open: this test holds the socket
    char byte;
    EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0); // the player's side has ended
    socket.reset();
    EXPECT_EQ(fcntl(pair[0], F_GETFD), -1); // the last holder closed it
}

TEST_F(ConnectionTest, AnEmptyRangeWithoutKeepAliveDisconnectsAtOnce)
{
    jxq::VideoStreamConnection connection(std::make_shared<inet::HttpAcceptedSocket>(pair[0]), false,
                                          strategy, waits, 0, 0, 1, "s", "SD");
    ASSERT_TRUE(connection.StartSending());
    connection.WaitForEnd();
    EXPECT_FALSE(connection.HoldsSocket());
    EXPECT_EQ(strategy.disconnects, 1);
}
} // namespace
