// The relay message around an envelope: its size check, id, copy, dump, days to live, and the
// sub-opcodes of main-swarm packets.
#include "qmx_net/src/mrc/mrc_message.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "tests/qmx_net/src/mrc/envelope_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using jxq::MrcMessage;
using mrc_test::AsMessage;
using mrc_test::EnvelopeBytes;
using mrc_test::MessageBytes;

// The size, id, copy and dump tests below wrap these same envelope bytes in a message; parents,
// version, header bits and trailing bytes are what they vary.
const std::vector<uint8_t> ENVELOPE = EnvelopeBytes(0, 0x3, 1, {{0, true, 2, 1}, {1, false, 3, 5}});

TEST(MrcMessage, IsValidSizeChecksVersionParentsAndEnvelope)
{
    // Three parents make the envelope start at byte 36: a 12-byte header and 3 * 8 bytes of parent
    // ids. The small sizes tried below fall around those borders: 11 cuts the header, 12 ends
    // before the parents, 35 cuts the last parent and 36 leaves no envelope.
    const std::vector<uint8_t> m = MessageBytes({11, 22, 33}, ENVELOPE);
    const MrcMessage* msg = AsMessage(m);
    EXPECT_EQ(msg->GetParentCount(), 3u);
    EXPECT_EQ(msg->GetSize(), m.size());
    EXPECT_TRUE(msg->IsValidSize(int(m.size())));
    EXPECT_FALSE(msg->IsValidSize(int(m.size()) + 1));
    EXPECT_FALSE(msg->IsValidSize(int(m.size()) - 1));
    for(int size : {-1, 0, 11, 12, 35, 36})
        EXPECT_FALSE(msg->IsValidSize(size)) << size;
    for(uint8_t version : {0, 4, 6, 0xFF})
    {
        // Parents, envelope and the size passed are as in the valid message above, so the version
        // byte alone makes the check fail.
        const std::vector<uint8_t> other = MessageBytes({11, 22, 33}, ENVELOPE, version);
        EXPECT_FALSE(AsMessage(other)->IsValidSize(int(other.size()))) << int(version);
    }
    // Sender flags in bits 3-7 are not the parent count.
    std::vector<uint8_t> flagged = MessageBytes({}, ENVELOPE);
    // 0xF8 leaves the low three bits at 0, which is the count this message was built with. Read as
    // a whole the byte would mean 248 parents, and the size check would fail.
    flagged[1] = 0xF8;
    EXPECT_TRUE(AsMessage(flagged)->IsValidSize(int(flagged.size())));
    EXPECT_EQ(AsMessage(flagged)->GetParentCount(), 0u);
}

TEST(MrcMessage, TheIdIsTheFirstEightBytesOfTheWholeMessagesDigest)
{
    std::vector<uint8_t> m = MessageBytes({7}, ENVELOPE);
    m.resize(m.size() + 9, 0x77); // bytes after the message are not part of it
    const MrcMessage* msg = AsMessage(m);
    uint8_t digest[32];
    // The digest runs over GetSize() bytes, not m.size(), so the 9 bytes appended above stay out
    // of it.
    ASSERT_TRUE(ext::ipp::Sha256(m.data(), msg->GetSize(), digest));
    uint64_t expected;
    // The id is the digest's first bytes in memory order, with no byte swap.
    std::memcpy(&expected, digest, 8);
    EXPECT_EQ(msg->GetHashValue(), expected);
    EXPECT_EQ(msg->GetMessageCrc(), expected);
    // With 9 foreign bytes at the end, the message's own last byte is at m.size() - 10.
    for(size_t at :
        {size_t(2), size_t(4), size_t(12), m.size() - 10}) // days to live, nonce, parent, last byte
    {
        std::vector<uint8_t> changed = m;
        changed[at] ^= 1;
        EXPECT_NE(AsMessage(changed)->GetHashValue(), expected) << at;
    }
}

TEST(MrcMessage, CloneCopiesExactlyTheMessageAligned)
{
    std::vector<uint8_t> m = MessageBytes({1, 2}, ENVELOPE);
    // The copy belongs to the caller and goes back through MrcMessage::Free, not delete.
    MrcMessage* copy = MrcMessage::Clone(AsMessage(m));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 32, 0u);
    EXPECT_EQ(std::memcmp(copy, m.data(), m.size()), 0);
    EXPECT_EQ(copy->GetHashValue(), AsMessage(m)->GetHashValue());
    MrcMessage::Free(copy);
}

TEST(MrcMessage, DumpNamesIdParentsAndTime)
{
    std::vector<uint8_t> m = MessageBytes({0, ~uint64_t(0)}, ENVELOPE);
    // An id is written from its bytes in memory order, five bits per digit from the top. 1 is
    // stored as 01 00 and so on, which gives 00000, 00100 and then zeros: "04000...". 64 bits need
    // 13 digits and the last has just four bits plus a zero, so an id of all ones ends in Y (30),
    // not Z (31).
    const uint64_t id = 1;
    // Dump replaces what the string held; it does not append.
    rt::String out = "replaced";
    AsMessage(m)->Dump(out, &id);
    // The envelope time 0x123456789A units of 32 ms.
    EXPECT_EQ(std::string(out.Begin(), out.GetLength()),
              "[0400000000000] --- <0000000000000><ZZZZZZZZZZZZY>  tm:" +
                  std::to_string(0x123456789Aull * 32));
    // Without an id Dump hashes the message itself, so the text must match the one given the
    // computed id.
    AsMessage(m)->Dump(out);
    rt::String again;
    const uint64_t computed = AsMessage(m)->GetHashValue();
    AsMessage(m)->Dump(again, &computed);
    EXPECT_EQ(std::string(out.Begin(), out.GetLength()), std::string(again.Begin(), again.GetLength()));
}

TEST(MrcMessage, DaysToLive)
{
    // Seconds are rounded up to whole days and never give less than 2: one second over two days is
    // already 3, while zero and negative values still give 2.
    struct Case
    {
        int64_t ttl;
        uint16_t days;
    } cases[] = {
        {-86400 * 5, 2},    {-1, 2},          {0, 2}, {1, 2}, {86400, 2}, {2 * 86400, 2},
        {2 * 86400 + 1, 3}, {30 * 86400, 30},
    };
    for(const Case& c : cases)
        EXPECT_EQ(MrcMessage::DaysToLiveOf(c.ttl), c.days) << c.ttl;
}

TEST(MrcHeader, CheckOpCodeKnowsTheMainSwarmsSubOpcodes)
{
    // The first byte must be 0x79 and the second one of the known sub-opcodes; 0x59 with the known
    // 0x12 still gives -1. The one-byte and empty packets need the length looked at before either
    // byte is read.
    struct Case
    {
        std::vector<uint8_t> packet;
        int op;
    } cases[] = {
        {{0x79, 0x11}, 0x11}, {{0x79, 0x12, 5}, 0x12}, {{0x79, 0x21}, 0x21}, {{0x79, 0x22}, 0x22},
        {{0x79, 0x31}, 0x31}, {{0x79, 0x13}, -1},      {{0x79, 0x14}, -1},   {{0x79, 0x41}, -1},
        {{0x79, 0x42}, -1},   {{0x59, 0x12}, -1},      {{0x79}, -1},         {{}, -1},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::MrcHeader::CheckOpCode(c.packet.data(), uint32_t(c.packet.size())), c.op);
}
} // namespace
