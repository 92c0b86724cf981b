/*
 * Checks that a packet buffer keeps its reserved front apart from its payload room, across
 * appends, prepends, a reset and copies.
 */
#include "qmx_net/src/packet.h"

#include <gtest/gtest.h>

namespace
{
TEST(Packet, RoomInFrontAndBehind)
{
    // 8 bytes of payload room plus 2 reserved in front give the capacity of 10.
    jxq::PacketBuf<8, 2> p;
    EXPECT_EQ(p.GetCapacity(), 10u);
    EXPECT_EQ(p.GetOffset(), 2u);
    ASSERT_TRUE(p.Append("abcdefgh", 8));
    EXPECT_FALSE(p.Append("x", 1)); // full behind
    EXPECT_EQ(p.GetLength(), 8u);
    ASSERT_NE(p.Prepend(2), nullptr);
    EXPECT_EQ(p.Prepend(1), nullptr); // no room in front
    EXPECT_EQ(p.GetOffset(), 0u);
    EXPECT_EQ(p.GetLength(), 10u);
    p.Reset();
    EXPECT_EQ(p.GetOffset(), 2u);
    EXPECT_EQ(p.GetLength(), 0u);
}

TEST(Packet, CopiesLandAtTheReservedFront)
{
    jxq::PacketBuf<16, 4> a;
    a.Append("hello", 5);
    a.Prepend(1)[0] = '>';
    jxq::PacketBuf<16, 4> b(a);
    // The copy starts at its own reserve of 4, although the prepend moved the source's start to 3.
    EXPECT_EQ(b.GetOffset(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), b.GetLength()), ">hello");
    EXPECT_NE(b.Data(), a.Data());
    // Six bytes cannot fit a capacity of 4, so the copy is refused.
    jxq::PacketBuf<4, 0> small;
    EXPECT_FALSE(small.CopyFrom(a));
}
} // namespace
