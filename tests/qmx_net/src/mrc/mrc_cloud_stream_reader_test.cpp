/*
 * Feeds hand-made package streams to MrcCloudStreamReader and checks what reaches its sink. The
 * reader takes a body block by block, keeps the unfinished rest in the download state that the
 * caller passes along, and gives each packet to the sink as soon as it is whole. An hour is
 * reported later than its packets: only when the next header or OnEnd shows that the package was
 * complete. OnBlock answers false when the transfer has to stop, and then the tests neither feed
 * more nor call OnEnd.
 */
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"

#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "tests/qmx_net/src/mrc/cloud_package_bytes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using mrc_test::BigEndian;
using mrc_test::Bytes;
using mrc_test::Cat;
using mrc_test::HeaderBytes;
using mrc_test::PacketBytes;

// Start and end of one hour in seconds. The second package of a stream begins at H2, where the
// first one ends.
constexpr int64_t H1 = 1699999200, H2 = H1 + 3600;

struct RecordingSink : jxq::MrcCloudStreamSink
{
    std::vector<Bytes> messages;
    std::vector<int64_t> hours;
    void OnCloudMessage(const jxq::MrcMessage* m, uint32_t length) override
    {
        // The bytes are copied out, so the record does not depend on what the reader does with its
        // buffer afterwards.
        messages.emplace_back(m->Bytes(), m->Bytes() + length);
    }
    void OnCloudHourSynced(int64_t start) override { hours.push_back(start); }
};

// Messages differ by serial, which lets a test tell which of them arrived.
Bytes Message(uint64_t serial) { return mrc_test::MakeMessage({1000, {}, 2, serial, 1, 2, false}).bytes; }
Bytes Packet(uint64_t serial) { return PacketBytes(Message(serial)); }

struct Outcome
{
    bool carried_on = true; // every slice answered true
    size_t messages = 0;
    std::vector<int64_t> hours;
    size_t left_over = 0;
};

// Feeds the body in slices of `slice` bytes, and on success ends it as a finished transfer does.
Outcome Read(const Bytes& body, size_t slice)
{
    RecordingSink sink;
    jxq::MrcCloudStreamReader reader(sink);
    // Holds the unfinished bytes between blocks, so the same state has to go into every call for
    // one body.
    jxq::MrcCloudDownloadInfo state;
    Outcome out;
    // Stops at the first refusal, so packets behind a bad item cannot reach the sink by way of a
    // later slice.
    for(size_t at = 0; at < body.size() && out.carried_on; at += slice)
    {
        const size_t n = std::min(slice, body.size() - at);
        out.carried_on = reader.OnBlock(state, "u", at,
                                        std::string_view(reinterpret_cast<const char*>(body.data() + at), n));
    }
    if(out.carried_on)
        reader.OnEnd(state, "u");
    out.messages = sink.messages.size();
    out.hours = sink.hours;
    // Read after OnEnd: bytes still here belong to an item that never became whole.
    out.left_over = state.buffer.size();
    return out;
}

TEST(MrcCloudStreamReader, StreamsGiveTheirPacketsAndCompleteHoursWhateverTheSlicing)
{
    const Bytes status = jxq::MrcCloudPacketAssembler::BuildStatusResponse(503, "busy");
    const Bytes status_v2 = {0xD9, 0x03, 0xEB, 0xA1, 0x61, 'v', 0x02};
    const Bytes m1 = Message(1), m2 = Message(2);
    struct Case
    {
        const char* name;
        Bytes body;
        Outcome expected;
    };
    // Expected are, in order: carried on, messages, confirmed hours, bytes left over. Packets
    // already handed over stay counted when the transfer fails later, but their hour is not
    // confirmed. In the last case the package has its one packet of one, yet the two stray bytes
    // D9 03, a tag head cut short, keep its hour from being reported. The packet in chunks is a
    // whole CBOR item too, but its bytes do not lie in one piece, and it is refused.
    const Case cases[] = {
        {"two whole packages",
         Cat({HeaderBytes(1, H1, H2, 2), Packet(1), Packet(2), HeaderBytes(1, H2, H2 + 3600, 1), Packet(3)}),
         {true, 3, {H1, H2}, 0}},
        {"status responses inside a package, a bad one too",
         Cat({HeaderBytes(1, H1, H2, 2), Packet(1), status, status_v2, Packet(2)}),
         {true, 2, {H1}, 0}},
        {"a packet before any header is skipped",
         Cat({Packet(9), HeaderBytes(1, H1, H2, 1), Packet(1)}),
         {true, 1, {H1}, 0}},
        {"untagged items are ignored",
         Cat({{0x01, 0x61, 'x'}, HeaderBytes(1, H1, H2, 1), Packet(1)}),
         {true, 1, {H1}, 0}},
        {"other tags are ignored",
         Cat({HeaderBytes(1, H1, H2, 1), {0xD9, 0x03, 0xEC, 0x00}, Packet(1)}),
         {true, 1, {H1}, 0}},
        // A package that carried fewer packets than it announced is never confirmed, neither by
        // the header after it nor at the end of the stream.
        {"a short package, then another",
         Cat({HeaderBytes(1, H1, H2, 3), Packet(1), HeaderBytes(1, H2, H2 + 3600, 1), Packet(2)}),
         {true, 2, {H2}, 0}},
        {"a short last package", Cat({HeaderBytes(1, H1, H2, 3), Packet(1), Packet(2)}), {true, 2, {}, 0}},
        {"an empty last package", HeaderBytes(1, H1, H2, 0), {true, 0, {}, 0}},
        {"version 2 ends the transfer", Cat({HeaderBytes(2, H1, H2, 1), Packet(1)}), {false, 0, {}, 0}},
        {"start 0 ends the transfer", Cat({HeaderBytes(1, 0, H2, 1), Packet(1)}), {false, 0, {}, 0}},
        {"a header without start ends the transfer",
         Cat({{0xD9, 0x03, 0xE9, 0xA1, 0x63, 'e', 'n', 'd', 0x19, 0x10, 0x00}, Packet(1)}),
         {false, 0, {}, 0}},
        {"a packet of the wrong size ends the transfer",
         Cat({HeaderBytes(1, H1, H2, 2), Packet(1), PacketBytes(Cat({Message(2), {0}})), Packet(3)}),
         {false, 1, {}, 0}},
        {"a packet too short to be a message ends the transfer",
         Cat({HeaderBytes(1, H1, H2, 1), PacketBytes(Bytes(43, 5))}),
         {false, 0, {}, 0}},
        {"a packet that is no byte string ends the transfer",
         Cat({HeaderBytes(1, H1, H2, 1), {0xD9, 0x03, 0xEA, 0x01}}),
         {false, 0, {}, 0}},
        // A malformed item is not waited on: what follows it would never be read.
        {"a malformed item ends the transfer",
         Cat({HeaderBytes(1, H1, H2, 2), Packet(1), {0xFF}, Packet(2)}),
         {false, 1, {}, 0}},
        // The builder's form is read in place, any other through libcbor: the same packets.
        {"packets with longer heads than they need",
         Cat({HeaderBytes(1, H1, H2, 2),
              {0xDA, 0x00, 0x00, 0x03, 0xEA, 0x59},
              BigEndian(m1.size(), 2),
              m1,
              {0xD9, 0x03, 0xEA, 0x5A},
              BigEndian(m2.size(), 4),
              m2}),
         {true, 2, {H1}, 0}},
        {"a packet in chunks ends the transfer",
         Cat({HeaderBytes(1, H1, H2, 1),
              {0xD9, 0x03, 0xEA, 0x5F, 0x58, 20},
              Bytes(m1.begin(), m1.begin() + 20),
              {0x58, uint8_t(m1.size() - 20)},
              Bytes(m1.begin() + 20, m1.end()),
              {0xFF}}),
         {false, 0, {}, 0}},
        {"an incomplete item is left over and confirms nothing",
         Cat({HeaderBytes(1, H1, H2, 1), Packet(1), {0xD9, 0x03}}),
         {true, 1, {}, 2}},
    };
    for(const Case& c : cases)
        for(size_t slice : {size_t(1), size_t(7), size_t(49), size_t(10240)})
        {
            const Outcome got = Read(c.body, slice);
            EXPECT_EQ(got.carried_on, c.expected.carried_on) << c.name << " in slices of " << slice;
            EXPECT_EQ(got.messages, c.expected.messages) << c.name << " in slices of " << slice;
            EXPECT_EQ(got.hours, c.expected.hours) << c.name << " in slices of " << slice;
            // After a refusal the rest of the buffer is of no interest, so it is compared only for
            // bodies read to their end.
            if(got.carried_on)
            {
                EXPECT_EQ(got.left_over, c.expected.left_over) << c.name << " in slices of " << slice;
            }
        }
}

TEST(MrcCloudStreamReader, PacketsArriveWholeAndABodyStartedAnewForgetsTheOldOne)
{
    RecordingSink sink;
    jxq::MrcCloudStreamReader reader(sink);
    jxq::MrcCloudDownloadInfo state;
    // The header announces two packets, but the block below stops 3 bytes before the end of the
    // first.
    const Bytes first = Cat({HeaderBytes(1, H1, H2, 2), Packet(1)});
    auto view = [](const Bytes& b, size_t n)
    { return std::string_view(reinterpret_cast<const char*>(b.data()), n); };
    // Half a package, then a redirect starts the body again from offset 0.
    ASSERT_TRUE(reader.OnBlock(state, "u", 0, view(first, first.size() - 3)));
    // An empty block at offset 0 is accepted as well. Had the old rest been kept, the first 3
    // bytes of the next body would be taken as the end of Packet(1).
    EXPECT_TRUE(reader.OnBlock(state, "u", 0, {}));
    const Bytes again = Cat({HeaderBytes(1, H2, H2 + 3600, 1), Packet(2)});
    ASSERT_TRUE(reader.OnBlock(state, "u", 0, view(again, again.size())));
    reader.OnEnd(state, "u");
    // Only the second body counts: neither the old packet nor the old hour H1 may appear.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], Message(2));
    EXPECT_EQ(sink.hours, std::vector<int64_t>{H2});
}

TEST(MrcCloudStreamReader, AnItemThatNeverEndsIsNotKeptBeyondItsLimit)
{
    RecordingSink sink;
    jxq::MrcCloudStreamReader reader(sink);
    jxq::MrcCloudDownloadInfo state;
    // A byte string that claims 4 GiB.
    Bytes body = Cat({HeaderBytes(1, H1, H2, 1), {0xD9, 0x03, 0xEA, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF}});
    bool carried_on = reader.OnBlock(
        state, "u", 0, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const std::string filler(10240, 'x');
    // Offsets continue where the last block ended, since offset 0 would start the body anew and
    // empty the buffer.
    uint64_t offset = body.size();
    // At most 102400 bytes of filler, far less than the string claims, so only the limit can end
    // this loop with a refusal.
    for(int i = 0; carried_on && i < 10; i++, offset += filler.size())
        carried_on = reader.OnBlock(state, "u", offset, filler);
    EXPECT_FALSE(carried_on);
    // One block may lie on top of the limit, as the buffer can pass it by no more than the block
    // that was just added.
    EXPECT_LE(state.buffer.size(), jxq::MrcCloudStreamReader::WAIT_LIMIT + filler.size());
}

// libcbor builds a container's elements when it reads its head, so the reader finds where an item
// ends from its heads first and hands libcbor only whole items: containers that declare more
// elements than the bytes could hold (each takes one at least) are not whole, whatever they claim.
TEST(MrcCloudStreamReader, OnlyWholeItemsGoToLibcbor)
{
    using Reader = jxq::MrcCloudStreamReader;
    struct Case
    {
        const char* name;
        Bytes bytes;
        Reader::Extent extent;
        size_t end;
    };
    // The end is the offset just behind the item: the array of indefinite length ends at 4, after
    // its break, and the 7 behind it is not part of it. The six nested arrays of two would need
    // seven numbers besides their six heads, 13 bytes in all, but only 7 are there.
    const Case cases[] = {
        {"a number", {0x01, 0x02}, Reader::WHOLE, 1},
        {"an array of three", {0x83, 1, 2, 3}, Reader::WHOLE, 4},
        {"an array one short", {0x83, 1, 2}, Reader::NOT_YET_WHOLE, 0},
        {"an array of indefinite length", {0x9F, 1, 2, 0xFF, 7}, Reader::WHOLE, 4},
        {"one not yet broken", {0x9F, 1, 2}, Reader::NOT_YET_WHOLE, 0},
        {"a map and a tag", {0xD9, 0x03, 0xE9, 0xA1, 0x61, 'a', 0x81, 0x00}, Reader::WHOLE, 8},
        {"an empty map", {0xA0, 0x00}, Reader::WHOLE, 1},
        {"a string cut short", {0x5A, 0, 0, 0, 5, 'a', 'b'}, Reader::NOT_YET_WHOLE, 0},
        {"an array that claims 1.7 billion elements",
         {0x9B, 0, 0, 0, 0, 0x65, 0x53, 0xFB, 0xF0, 1, 2, 3},
         Reader::NOT_YET_WHOLE,
         0},
        {"arrays in arrays that claim more than the bytes",
         {0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x01},
         Reader::NOT_YET_WHOLE,
         0},
        {"a reserved head", {0x1C}, Reader::MALFORMED, 0},
        {"a break outside a container", {0xFF}, Reader::MALFORMED, 0},
        {"a number of indefinite length", {0x1F}, Reader::MALFORMED, 0},
    };
    for(const Case& c : cases)
    {
        size_t end = 0;
        EXPECT_EQ(Reader::_ItemExtent(c.bytes.data(), c.bytes.size(), end), c.extent) << c.name;
        // Only a whole item has an end, so the zeros given for the other cases are not compared.
        if(c.extent == Reader::WHOLE)
        {
            EXPECT_EQ(end, c.end) << c.name;
        }
    }
    // In a stream such a header waits like any incomplete item, and ends the transfer at the limit.
    RecordingSink sink;
    Reader reader(sink);
    jxq::MrcCloudDownloadInfo state;
    // A header whose "end" has the head 0x9B where 0x1B would make the same eight bytes the number
    // 1700002800, which is H2. One bit turns a time into an array of that many elements.
    const Bytes body = {0xD9, 0x03, 0xE9, 0xA1, 0x63, 'e',  'n',  'd', 0x9B,
                        0,    0,    0,    0,    0x65, 0x53, 0xFB, 0xF0};
    bool carried_on = reader.OnBlock(
        state, "u", 0, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    // The claim alone is no error: the reader cannot yet tell this from an item whose remaining
    // bytes are still on the way.
    EXPECT_TRUE(carried_on);
    // Each zero byte is a valid number and so a whole element of the array, but ten blocks bring
    // only 102400 of them and the array stays unfinished.
    const std::string filler(10240, 0x00);
    uint64_t offset = body.size();
    for(int i = 0; carried_on && i < 10; i++, offset += filler.size())
        carried_on = reader.OnBlock(state, "u", offset, filler);
    EXPECT_FALSE(carried_on);
    EXPECT_TRUE(sink.messages.empty());
}
} // namespace
