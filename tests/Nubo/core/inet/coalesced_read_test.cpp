/*
 * Checks how one read that holds several coalesced datagrams is taken apart: first the split by
 * segment size, then the lookup of that size in the control message, then a real loopback read.
 * The first two work on plain numbers and a hand-built msghdr and need no socket; the last one
 * needs a kernel that coalesces segmented sends.
 */
#include "Nubo/core/inet/coalesced_read.h"

#include "Nubo/core/inet/control_message.h"
#include "Nubo/core/inet/socket.h"
#include "tests/support/loopback.h"
#include "tests/support/segmented_send.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using Pieces = std::vector<std::pair<uint32_t, uint32_t>>; // offset, length

// Keeps the callbacks in call order, so comparing the result checks the order as well as the
// values.
Pieces Split(uint32_t got, uint32_t segment, uint32_t cut)
{
    Pieces p;
    inet::ForEachDatagram(got, segment, cut,
                          [&](uint32_t at, uint32_t length) { p.emplace_back(at, length); });
    return p;
}

// A read's control area holding one message of the level, type and int value.
struct Control
{
    alignas(cmsghdr) inet::ControlArea<int> bytes;
    msghdr read = {};

    Control(int level, int type, int value) { inet::PutControlMessage(read, bytes, level, type, value); }
};
} // namespace

TEST(CoalescedRead, SplitsAReadIntoItsDatagramsInOrder)
{
    struct Case
    {
        const char* what;
        uint32_t got, segment, cut;
        // Offsets advance by the segment, not by the cut: 320 bytes in segments of 150 cut to 100
        // start at 0, 150 and 300, and bytes 100 to 149 are dropped. An empty read still yields
        // one piece, since a UDP datagram may be empty.
        Pieces expected;
    } cases[] = {
        {"equal segments", 300, 100, 4497, {{0, 100}, {100, 100}, {200, 100}}},
        {"a shorter last one", 250, 100, 4497, {{0, 100}, {100, 100}, {200, 50}}},
        {"a last one of one byte", 201, 100, 4497, {{0, 100}, {100, 100}, {200, 1}}},
        {"no segment size: one datagram", 250, 0, 4497, {{0, 250}}},
        {"a segment as long as the read", 100, 100, 4497, {{0, 100}}},
        {"a segment longer than the read", 250, 400, 4497, {{0, 250}}},
        {"an empty read", 0, 0, 4497, {{0, 0}}},
        {"an empty read naming a segment", 0, 100, 4497, {{0, 0}}},
        {"segments longer than the cut", 300, 150, 100, {{0, 100}, {150, 100}}},
        {"a short last one under the cut", 320, 150, 100, {{0, 100}, {150, 100}, {300, 20}}},
        {"one datagram longer than the cut", 300, 0, 64, {{0, 64}}},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Split(c.got, c.segment, c.cut), c.expected) << c.what;
}

TEST(CoalescedRead, SegmentSizeIsReadFromTheReadsControlMessage)
{
    // The temporary lives to the end of the full expression, so the control bytes outlast the
    // call.
    EXPECT_EQ(inet::SegmentSize(Control(SOL_UDP, UDP_GRO, 1360).read), 1360u);
    EXPECT_EQ(inet::SegmentSize(Control(SOL_UDP, UDP_GRO, 0).read), 0u);
    // A negative value must not wrap into a huge unsigned size.
    EXPECT_EQ(inet::SegmentSize(Control(SOL_UDP, UDP_GRO, -5).read), 0u);
    EXPECT_EQ(inet::SegmentSize(Control(SOL_SOCKET, UDP_GRO, 1360).read), 0u) << "another level";
    EXPECT_EQ(inet::SegmentSize(Control(SOL_UDP, UDP_SEGMENT, 1360).read), 0u) << "another type";
    msghdr none = {};
    EXPECT_EQ(inet::SegmentSize(none), 0u);
}

// What the pump relies on: a socket asked to coalesce takes a segmented send over loopback in one
// read, whose control message names the segment size.
TEST(CoalescedRead, ACoalescingSocketReadsASegmentedSendWhole)
{
    inet::Socket in, out;
    ASSERT_TRUE(in.Create(testing_support::Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(out.Create(testing_support::Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(inet::EnableCoalescing(in.GetHandle()));
    // 304 bytes in segments of 100: three full ones and a last one of 4.
    std::string run = std::string(300, 'r') + "tail";
    ASSERT_TRUE(testing_support::SendSegmented(out.GetHandle(), run, 100,
                                               testing_support::Loopback4(in.GetBindPort())));
    std::string got(inet::COALESCED_READ_MAX, '\0');
    iovec part = {got.data(), got.size()};
    alignas(cmsghdr) inet::CoalescedControl control;
    msghdr read = {};
    read.msg_iov = &part;
    read.msg_iovlen = 1;
    read.msg_control = control;
    // recvmsg overwrites this with the length it filled in, so another read would have to set it
    // again.
    read.msg_controllen = sizeof(control);
    // Without coalescing the first read would return only 100 bytes.
    ASSERT_EQ(recvmsg(in.GetHandle(), &read, 0), ssize_t(run.size()));
    EXPECT_EQ(got.substr(0, run.size()), run);
    EXPECT_EQ(inet::SegmentSize(read), 100u);
}
