// The datagrams of the gossip layer: builders byte for byte against hand-made datagrams, and one
// table over every validity rule of the readers, each limit at and past its edge.
#include "qmx_net/src/gdp/gdp_packets.h"

#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace
{
using gdp_test::Bytes;
using gdp_test::Content;
using gdp_test::Pull;

const jxq::GdpKey K = gdp_test::KeyNumbered(0x01020304, 0xA5A5A5A5);

// Copies the packet, so the result stays valid when the buffer is built anew. The braces pick the
// iterator-range constructor, because pointers do not convert to uint8_t.
std::vector<uint8_t> Of(const jxq::GdpPacketBuf& p) { return {p.Data(), p.Data() + p.GetLength()}; }

// One buffer serves the four builds in turn, so each comparison also shows that nothing of the
// previous, possibly longer, packet is left behind.
TEST(GdpPackets, BuildersWriteTheHandMadeBytes)
{
    jxq::GdpPacketBuf p;
    const std::string data = gdp_test::Item(1024);
    ASSERT_TRUE(jxq::GdpBuildMessageContentPacket(K.Hash, K.Hint, 5000, 3072, 1024,
                                                  reinterpret_cast<const uint8_t*>(data.data()), p));
    EXPECT_EQ(p.GetOffset(), 32u);
    EXPECT_EQ(Of(p), Content(K, 5000, 3072, 1024).raw(data).get());

    ASSERT_TRUE(jxq::GdpBuildMessagePullPacketWithHint(K.Hash, K.Hint, 0x11223344, 0xBEEF, p));
    EXPECT_EQ(Of(p), Pull(K, 0x11223344, 0xBEEF).get());

    // Four different values, so that a builder which swapped the order of the probe's bytes would
    // be caught.
    const uint8_t now[4] = {9, 8, 7, 6};
    ASSERT_TRUE(jxq::GdpBuildMessagePullPacketWithHint(K.Hash, K.Hint, 0, 4, now, 4, p));
    EXPECT_EQ(Of(p), Pull(K, 0, 4).u8(9).u8(8).u8(7).u8(6).get());

    const jxq::GdpKey two[2] = {K, gdp_test::KeyNumbered(7, 2)};
    EXPECT_EQ(jxq::GdpBuildPacketReqBatch(two, 2, p), 2u);
    EXPECT_EQ(Of(p), Bytes().u8('g').u8(0x02).u8(2).key(two[0]).key(two[1]).get());
}

TEST(GdpPackets, ContentBuilderRefusesAPieceLongerThanOneUnlessTheItemIsSmall)
{
    jxq::GdpPacketBuf p;
    const std::string data = gdp_test::Item(1280);
    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    ASSERT_TRUE(jxq::GdpBuildMessageContentPacket(K.Hash, K.Hint, 1280, 0, 1280, d, p));
    // The header takes 48 bytes: 2 for the marks, 36 for the key, 4 each for total and offset, and
    // 2 for the length.
    EXPECT_EQ(p.GetLength(), 48u + 1280);
    jxq::GdpContent c;
    EXPECT_TRUE(jxq::GdpReadContent(p.Data(), p.GetLength(), c));
    // One byte more in the total and the item no longer counts as small, so a piece may hold 1024
    // bytes at most and 1280 is refused. The reader is more lenient and takes pieces of up to
    // 1280.
    EXPECT_FALSE(jxq::GdpBuildMessageContentPacket(K.Hash, K.Hint, 1281, 0, 1280, d, p));
    // A refused build leaves the buffer empty, not holding the packet built before it.
    EXPECT_EQ(p.GetLength(), 0u);
    EXPECT_TRUE(jxq::GdpBuildMessageContentPacket(K.Hash, K.Hint, 1281, 0, 1024, d, p));
}

TEST(GdpPackets, BatchAppendStopsAtThirtyTwoKeys)
{
    std::vector<jxq::GdpKey> keys;
    for(uint32_t i = 0; i < 40; i++)
        keys.push_back(gdp_test::KeyNumbered(i));
    jxq::GdpPacketBuf p;
    // Of the 40 keys offered 32 are written, and the return value says how many, so a caller can
    // tell that 8 are left over.
    EXPECT_EQ(jxq::GdpBuildPacketReqBatch(keys.data(), 40, p), 32u);
    EXPECT_EQ(p.GetLength(), 3u + 32 * 36);
    const std::vector<uint8_t> full = Of(p);
    // Appending to a full batch also returns 32, the count now in the packet and not a sign of
    // success. The unchanged bytes show that the key was not added.
    EXPECT_EQ(jxq::GdpBuildPacketReqBatch_Append(keys[33], p), 32u);
    EXPECT_EQ(Of(p), full);

    EXPECT_EQ(jxq::GdpBuildPacketReqBatch(keys.data(), 31, p), 31u);
    // Building 31 keys and appending the next must give the same bytes as building 32 at once, the
    // count byte included.
    EXPECT_EQ(jxq::GdpBuildPacketReqBatch_Append(keys[31], p), 32u);
    EXPECT_EQ(Of(p), full);
    jxq::GdpBatch b;
    ASSERT_TRUE(jxq::GdpReadBatch(p.Data(), p.GetLength(), b));
    ASSERT_EQ(b.count, 32u);
    EXPECT_EQ(b.Key(31), keys[31]);
}

struct Case
{
    const char* name;
    std::function<Bytes()> datagram;
    bool valid;
};

// Picks the reader by the second byte, so each datagram in the table needs at least two bytes. An
// unknown sub-operation counts as refused.
bool Reads(Bytes d)
{
    jxq::GdpPull pull;
    jxq::GdpContent content;
    jxq::GdpBatch batch;
    switch(d.get()[1])
    {
    case 0xA1: return jxq::GdpReadPull(d.data(), d.size(), pull);
    case 0xA2: return jxq::GdpReadContent(d.data(), d.size(), content);
    case 0x02: return jxq::GdpReadBatch(d.data(), d.size(), batch);
    }
    return false;
}

TEST(GdpPackets, EveryValidityRuleAtAndPastItsEdge)
{
    const uint32_t M = jxq::GDP_ITEM_MAX;
    // Both wrapping rows would pass a check done in 32 bits: 0xFFFFFFFF + 2 becomes 1, and
    // 0xFFFFFF00 + 1024 becomes 768, below the total of 5000. The batch announcing 33 keys carries
    // bytes for 34, so its refusal must come from the count and not from missing data. Small
    // items, up to 1280 bytes, may have bytes beyond their end, but larger items' pieces must
    // match their length exactly.
    const Case cases[] = {
        // Pulls.
        {"pull of 44 bytes", [] { return Pull(K, 1024, 2048); }, true},
        {"pull of 43 bytes", [] { return Bytes().u8('g').u8(0xA1).key(K).u32(0).u8(0); }, false},
        {"pull for the whole item", [] { return Pull(K, 0, 0); }, true},
        {"range ending at the largest item", [=] { return Pull(K, M - 65535, 65535); }, true},
        {"range ending one byte past it", [=] { return Pull(K, M - 65534, 65535); }, false},
        {"range whose end wraps 32 bits", [] { return Pull(K, 0xFFFFFFFF, 2); }, false},
        {"probe with its 4 bytes", [] { return Pull(K, 0, 4).u32(77); }, true},
        {"probe with 3 bytes", [] { return Pull(K, 0, 4).u16(7).u8(1); }, false},
        {"probe without its bytes", [] { return Pull(K, 0, 4); }, false},
        {"range of length 0 at an offset", [] { return Pull(K, 4096, 0); }, true},
        // Content of small items.
        {"whole item of 1280", [] { return Content(K, 1280, 0, 1280).fill(1280); }, true},
        {"announcement", [] { return Content(K, 1000, 0, 0); }, true},
        {"small item cut short", [] { return Content(K, 1000, 0, 1000).fill(900); }, false},
        {"small item with bytes beyond", [] { return Content(K, 1000, 0, 1000).fill(1010); }, true},
        {"part of a small item", [] { return Content(K, 1000, 0, 500).fill(500); }, false},
        {"small item at an offset", [] { return Content(K, 1000, 500, 500).fill(500); }, false},
        // Content pieces.
        {"last piece", [] { return Content(K, 5000, 4096, 904).fill(904); }, true},
        {"piece passing the total", [] { return Content(K, 5000, 4096, 905).fill(905); }, false},
        {"piece with a byte beyond", [] { return Content(K, 5000, 0, 1024).fill(1025); }, false},
        {"piece a byte short", [] { return Content(K, 5000, 0, 1024).fill(1023); }, false},
        {"piece of 1280", [] { return Content(K, 5000, 0, 1280).fill(1280); }, true},
        {"piece of 1281", [] { return Content(K, 5000, 0, 1281).fill(1281); }, false},
        {"total at the largest item", [=] { return Content(K, M, M - 1024, 1024).fill(1024); }, true},
        {"total past it", [=] { return Content(K, M + 1, 0, 1024).fill(1024); }, false},
        {"offset and length wrap 32 bits", [] { return Content(K, 5000, 0xFFFFFF00, 1024).fill(1024); },
         false},
        {"probe echo", [] { return Content(K, 5000, 0, 4).u32(9); }, true},
        {"content header only, 47 bytes", [] { return Bytes().u8('g').u8(0xA2).key(K).u32(5).u32(0).u8(0); },
         false},
        // Batches.
        {"batch of none", [] { return Bytes().u8('g').u8(0x02).u8(0); }, true},
        {"batch of 2 with bytes beyond", [] { return Bytes().u8('g').u8(0x02).u8(2).key(K).key(K).fill(10); },
         true},
        {"batch of 2 a byte short", [] { return Bytes().u8('g').u8(0x02).u8(2).key(K).fill(35); }, false},
        {"batch of 32", [] { return Bytes().u8('g').u8(0x02).u8(32).fill(32 * 36); }, true},
        {"batch announcing 33", [] { return Bytes().u8('g').u8(0x02).u8(33).fill(34 * 36); }, false},
        {"batch of 2 bytes", [] { return Bytes().u8('g').u8(0x02); }, false},
        // Sub-operations never sent.
        {"sub-operation 0x01", [] { return Bytes().u8('g').u8(0x01).fill(100); }, false},
    };
    // EXPECT lets the loop go on after a failure, and the name tells which row broke.
    for(const Case& c : cases)
        EXPECT_EQ(Reads(c.datagram()), c.valid) << c.name;
}

TEST(GdpKeys, HintBitsAboveTheSlotMakeAnotherItemInTheSameSlot)
{
    // The hints are 0x2 and 0xA: both give slot 2, and only the bit 0x8 tells the keys apart.
    const jxq::GdpKey a = gdp_test::KeyNumbered(5, 0x2), b = gdp_test::KeyNumbered(5, 0x2 | 0x8);
    EXPECT_EQ(a.Hint.Slot(), b.Hint.Slot());
    EXPECT_FALSE(a == b);
    std::unordered_set<jxq::GdpKey> set{a, b};
    EXPECT_EQ(set.size(), 2u);
    jxq::GdpPacketBuf p;
    ASSERT_TRUE(jxq::GdpBuildMessagePullPacketWithHint(b.Hash, b.Hint, 0, 0, p));
    jxq::GdpPull pull;
    ASSERT_TRUE(jxq::GdpReadPull(p.Data(), p.GetLength(), pull));
    // The whole hint must travel in the packet. If only the slot were sent, the key read back
    // would carry hint 0x2 and equal a instead of b.
    EXPECT_EQ(pull.key, b);
}
} // namespace
