// The stored message record: the builder's fixed layout, the parser's two forms and how each is
// told apart, and the lengths a damaged record may not be trusted with.
#include "qmx_vyra/src/apps/chats/chat_message_generated.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"

#include <gtest/gtest.h>

namespace
{
using namespace chats_testing;
using osn::osn_message_parser;

// Checks the stored message record in both directions: osn_message_fb_builder writes a message as
// a flatbuffers table, and osn_message_parser rebuilds a message from such a table or from a raw
// block. Inputs come from Build for ordinary messages, from hand-made tables for shapes the
// builder does not write, and from Legacy for raw blocks. Parsing has two stages: GetFormat says
// which form the bytes have, then Message checks the inner lengths and can still return null. Root
// reads a buffer as an untyped table, whose GetAddressOf tells a field left out from one that is
// zero.
const flatbuffers::Table* Root(const osn::osn_message_fb_builder& b)
{
    return flatbuffers::GetRoot<flatbuffers::Table>(b.GetBuffer());
}

TEST(StoredMessageBuilder, WritesItsFieldsAndVectorsInItsOwnOrder)
{
    MessageSpec spec;
    spec.greeting = Greeting(7);
    spec.hashes_total = 3, spec.hashes_first = 1;
    // Each scalar needs a value other than zero here, because a zero one is left out of the table
    // and would have no address to compare.
    spec.action = 4098, spec.sender = 33;
    const MessageBlock m = Build(spec);
    osn::osn_message_fb_builder b(*m);
    const flatbuffers::Table* t = Root(b);
    using M = osn::chats::ChatMessage;
    // Built back to front: what goes in first lies furthest on.
    const uint16_t added[] = {M::VT_TIMESTAMP, M::VT_OFFLOADS, M::VT_GREETING, M::VT_CONTENT,
                              M::VT_MSG_CRC,   M::VT_SENDER,   M::VT_ACTION,   M::VT_APP};
    // This pins the bytes and not just the values: adding the same fields in another order would
    // read back alike but fail here. The timestamp, added first, has the highest address and the
    // app the lowest.
    for(size_t i = 1; i < std::size(added); i++)
        EXPECT_GT(t->GetAddressOf(added[i - 1]), t->GetAddressOf(added[i])) << i;
    const auto* table = reinterpret_cast<const M*>(t);
    // The same rule for the vectors: content was created first, then the greeting, then the
    // hashes.
    EXPECT_GT(table->content()->data(), table->greeting()->data());
    EXPECT_GT(table->greeting()->data(), table->offloads()->data());
    // The content vector carries its own header, one byte of kind and four of length, so "hello"
    // takes 5 + 5 = 10 bytes.
    EXPECT_EQ(table->content()->size(), 5u + spec.payload.size());
    EXPECT_EQ(table->greeting()->size(), 69u);
    // Two count bytes and three hashes of 32 bytes: 2 + 96 = 98. The first list is a part of the
    // total and adds nothing to the size.
    EXPECT_EQ(table->offloads()->size(), 98u); // 3 hashes in all, one in the first list
}

TEST(StoredMessageBuilder, LeavesOutZeroScalarsAndWhatTheMessageLacks)
{
    MessageSpec spec;
    // Zero is the default of these fields, and flatbuffers does not store a value equal to its
    // default.
    spec.sender = 0, spec.crc = 0, spec.action = 0;
    const MessageBlock m = Build(spec);
    osn::osn_message_fb_builder b(*m);
    using M = osn::chats::ChatMessage;
    for(uint16_t absent : {M::VT_SENDER, M::VT_MSG_CRC, M::VT_ACTION, M::VT_GREETING, M::VT_OFFLOADS})
        EXPECT_EQ(Root(b)->GetAddressOf(absent), nullptr) << absent;
    // The parser gets the missing sender back as the default, so leaving out zeros loses nothing.
    osn_message_parser p(b.GetBuffer(), b.GetSize());
    ASSERT_NE(p.Message(), nullptr);
    EXPECT_EQ(Val(p.Message()->sender), 0);
    // A sender given to the builder replaces the message's.
    const osn_contact other = -2;
    osn::osn_message_fb_builder with(*m, &other);
    osn_message_parser q(with.GetBuffer(), with.GetSize());
    EXPECT_EQ(Val(q.Message()->sender), -2);
}

TEST(StoredMessageParser, RebuildsWhatTheBuilderWrote)
{
    MessageSpec spec;
    // The largest greeting that is accepted; one of 134 bytes is refused in the damaged cases
    // further down.
    spec.greeting = Greeting(9, 133);
    spec.hashes_total = 2, spec.hashes_first = 2;
    // Values that show a lost sign or a cut width: a negative time, a crc with all bits set and an
    // action too large for one byte.
    spec.timestamp = -5, spec.crc = 0xFFFFFFFF, spec.app = 3, spec.action = 20485;
    const MessageBlock m = Build(spec);
    osn::osn_message_fb_builder b(*m);
    osn_message_parser p(b.GetBuffer(), b.GetSize());
    EXPECT_EQ(p.GetFormat(), osn_message_parser::FORMAT_FLATBUFFERS);
    EXPECT_EQ(p.GetMessageByLegacy(), nullptr);
    const osn_message* r = p.Message();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(p.Message(), r); // the same block again
    EXPECT_EQ(Val(r->sender), 20);
    EXPECT_EQ(Val(r->timestamp), -5);
    EXPECT_EQ(Val(r->msg_crc), 0xFFFFFFFFu);
    EXPECT_EQ(Val(r->app), 3);
    EXPECT_EQ(Val(r->action), 20485);
    EXPECT_EQ(ContentText(*r), "hello");
    ASSERT_NE(static_cast<const uint8_t*>(r->greeting), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->greeting), 133), spec.greeting);
    ASSERT_NE(static_cast<const void*>(r->offloads), nullptr);
    EXPECT_EQ(int(r->offloads->total), 2);
    // Build fills hash i with 0xA0 + i, so the second one starts with 0xA1.
    EXPECT_EQ(int(r->offloads->Hashes()[1].bytes[0]), 0xA1);
    // One block: content, greeting, hashes.
    EXPECT_EQ(static_cast<const uint8_t*>(r->greeting), r->content.Payload() + 5);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->offloads), static_cast<const uint8_t*>(r->greeting) + 133);
}

// A table written by a schema of fewer fields: its vtable ends before the greeting.
TEST(StoredMessageParser, AVtableThatEndsEarlyMeansNoGreetingAndNoHashes)
{
    flatbuffers::FlatBufferBuilder fb;
    // Kind 13, the length 2 in little-endian order, then the two characters.
    const uint8_t content[] = {13, 2, 0, 0, 0, 'h', 'i'};
    const auto vector = fb.CreateVector(content, sizeof(content));
    // The vtable reaches just as far as the highest field added, so leaving out the later fields
    // makes it end early.
    const auto start = fb.StartTable();
    fb.AddElement<int64_t>(osn::chats::ChatMessage::VT_TIMESTAMP, 77, 0);
    fb.AddOffset(osn::chats::ChatMessage::VT_CONTENT, vector);
    // EndTable returns a bare offset, and Finish wants one typed as the root table.
    fb.Finish(flatbuffers::Offset<osn::chats::ChatMessage>(fb.EndTable(start)));
    osn_message_parser p(fb.GetBufferPointer(), fb.GetSize());
    const osn_message* r = p.Message();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Val(r->timestamp), 77);
    EXPECT_EQ(ContentText(*r), "hi");
    EXPECT_EQ(static_cast<const uint8_t*>(r->greeting), nullptr);
    EXPECT_EQ(static_cast<const void*>(r->offloads), nullptr);
    // Without a content vector there is no message.
    flatbuffers::FlatBufferBuilder empty;
    // The sender alone makes a valid table, so the format is recognised, but Message has no
    // content to build from and returns null.
    osn::chats::ChatMessageBuilder t(empty);
    t.add_sender(5);
    empty.Finish(t.Finish());
    osn_message_parser q(empty.GetBufferPointer(), empty.GetSize());
    EXPECT_EQ(q.GetFormat(), osn_message_parser::FORMAT_FLATBUFFERS);
    EXPECT_EQ(q.Message(), nullptr);
}

// Lays out a raw block by hand: sender at 0, time at 4, crc at 12, app at 16, the content kind at
// 36, its length at 37 and the payload from 41. Bytes 18 to 35 keep the filler 0xEE, so a parser
// that followed pointers stored there would go astray. With "ok" the block takes 36 + 5 + 2 = 43
// bytes, and extra adds filler after the payload.
std::vector<uint8_t> Legacy(uint16_t app, uint8_t kind, const std::string& payload, size_t extra = 0)
{
    std::vector<uint8_t> raw(36 + 5 + payload.size() + extra, 0xEE); // pointer fields left as junk
    const int32_t sender = 21;
    const int64_t time = 123456;
    const uint32_t crc = 0xABCD;
    std::memcpy(&raw[0], &sender, 4);
    std::memcpy(&raw[4], &time, 8);
    std::memcpy(&raw[12], &crc, 4);
    std::memcpy(&raw[16], &app, 2);
    raw[36] = kind;
    const auto length = uint32_t(payload.size());
    std::memcpy(&raw[37], &length, 4);
    std::memcpy(&raw[41], payload.data(), payload.size());
    return raw;
}

TEST(StoredMessageParser, TellsTheRawFormApartByItsApplicationAndKind)
{
    const std::vector<uint8_t> chats = Legacy(1, 13, "ok");
    // The smallest size taken for a raw block; the case of 42 bytes below is refused.
    ASSERT_EQ(chats.size(), 43u);
    osn_message_parser p(chats.data(), chats.size());
    EXPECT_EQ(p.GetFormat(), osn_message_parser::FORMAT_LEGACY);
    EXPECT_EQ(p.GetMessageByFlatbuffers(), nullptr);
    const osn_message* r = p.Message();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Val(r->sender), 21);
    EXPECT_EQ(Val(r->timestamp), 123456);
    EXPECT_EQ(Val(r->msg_crc), 0xABCDu);
    EXPECT_EQ(ContentText(*r), "ok");
    EXPECT_EQ(static_cast<const uint8_t*>(r->greeting), nullptr); // the stored pointers mean nothing
    EXPECT_EQ(static_cast<const void*>(r->offloads), nullptr);

    struct Case
    {
        std::vector<uint8_t> raw;
        osn_message_parser::Format format;
    };
    // The cases differ from the good block by one trait each: the app at byte 16, the kind at byte
    // 36 with 31 as its last accepted value, or the size. An empty payload with two extra bytes
    // makes 43 again and passes, because the size test does not look at the content length.
    const Case cases[] = {
        {Legacy(3, 13, "ok"), osn_message_parser::FORMAT_NONE}, // a feed's id
        {Legacy(1, 32, "ok"), osn_message_parser::FORMAT_NONE}, // no kind
        {Legacy(1, 31, "ok"), osn_message_parser::FORMAT_LEGACY},
        {Legacy(1, 13, "o"), osn_message_parser::FORMAT_NONE},          // 42 bytes
        {Legacy(1, 13, "", 2), osn_message_parser::FORMAT_LEGACY},      // trailing bytes are ignored
        {std::vector<uint8_t>(20, 1), osn_message_parser::FORMAT_NONE}, // too short to hold the markers
    };
    for(const Case& c : cases)
        EXPECT_EQ(osn_message_parser(c.raw.data(), c.raw.size()).GetFormat(), c.format) << c.raw.size();
    // A null pointer with a size, and a real pointer without one: either alone is enough for no
    // format.
    EXPECT_EQ(osn_message_parser(nullptr, 10).GetFormat(), osn_message_parser::FORMAT_NONE);
    EXPECT_EQ(osn_message_parser(chats.data(), 0).GetFormat(), osn_message_parser::FORMAT_NONE);
}

// A store hands out values at any address; the table is read from an aligned copy then.
TEST(StoredMessageParser, ReadsATableThatLiesOffItsBoundary)
{
    MessageSpec spec;
    // Eight different bytes, so a value read from a shifted place cannot come out right by chance.
    spec.timestamp = 0x1122334455667788;
    // The block from Build is gone after this statement, so the builder has to copy what it needs
    // while it is constructed.
    osn::osn_message_fb_builder b(*Build(spec));
    // One spare byte in front moves the table to an odd address, where its 32-bit and 64-bit
    // fields are misaligned.
    std::vector<uint8_t> shifted(b.GetSize() + 1);
    std::memcpy(shifted.data() + 1, b.GetBuffer(), b.GetSize());
    osn_message_parser p(shifted.data() + 1, b.GetSize());
    ASSERT_NE(p.Message(), nullptr);
    EXPECT_EQ(Val(p.Message()->timestamp), 0x1122334455667788);
}

TEST(StoredMessageParser, ARawRecordTakesTheHashListItIsGiven)
{
    const std::vector<uint8_t> raw = Legacy(1, 13, "pic");
    std::vector<uint8_t> list(2 + 64, 0x33);
    // Two hashes in all, one of them in the first list, which makes 2 + 2 * 32 = 66 bytes. The raw
    // block cannot hold such a list itself, so the parser takes it as a third argument.
    list[0] = 2, list[1] = 1;
    osn_message_parser p(raw.data(), raw.size(), reinterpret_cast<const osn_message_offloads*>(list.data()));
    const osn_message* r = p.Message();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(static_cast<const void*>(r->offloads), nullptr);
    EXPECT_EQ(0, std::memcmp(r->offloads, list.data(), list.size()));
    EXPECT_NE(static_cast<const void*>(r->offloads), list.data()); // a copy inside the block
}

// A table that verifies is never read as a raw block, whatever bytes 16 and 36 hold: here a
// vector nothing refers to, placed in front of the table, holds a raw block's markers there.
TEST(StoredMessageParser, ATableIsNeverTakenForARawBlock)
{
    flatbuffers::FlatBufferBuilder fb;
    const uint8_t content[] = {13, 1, 0, 0, 0, 'x'};
    const auto vector = fb.CreateVector(content, sizeof(content));
    osn::chats::ChatMessageBuilder t(fb);
    t.add_content(vector);
    t.add_sender(9);
    // The table must be finished before the next vector is created, as flatbuffers does not allow
    // a vector to be built inside an open table. Being created later, the marker vector lands in
    // front of it.
    const auto table = t.Finish();
    std::vector<uint8_t> markers(40, 0);
    // The root offset and the vector's length take 4 bytes each, so its data starts at byte 8:
    // index 8 is byte 16 and index 28 is byte 36.
    markers[8] = 1, markers[28] = 13; // bytes 16 and 36 of the buffer
    (void)fb.CreateVector(markers);
    fb.Finish(table);
    // These three check the set-up: size, app and kind would all pass for a raw block, so the
    // format below really depends on the table being tried first.
    ASSERT_GE(fb.GetSize(), 43u);
    ASSERT_EQ(fb.GetBufferPointer()[16], 1);
    ASSERT_EQ(fb.GetBufferPointer()[36], 13);
    osn_message_parser p(fb.GetBufferPointer(), fb.GetSize());
    EXPECT_EQ(p.GetFormat(), osn_message_parser::FORMAT_FLATBUFFERS);
    ASSERT_NE(p.Message(), nullptr);
    EXPECT_EQ(Val(p.Message()->sender), 9);
}

// Each stored length a reader would follow is checked against what holds it.
TEST(StoredMessageParser, DamagedLengthsGiveNoMessage)
{
    struct Case
    {
        const char* name;
        // An empty greeting or offloads vector means that the field is left out of the table.
        std::vector<uint8_t> content, greeting, offloads;
    };
    const std::vector<uint8_t> ok_content = {13, 2, 0, 0, 0, 'o', 'k'};
    std::vector<uint8_t> greeting(69, 1);
    greeting[32] = 69;
    auto greeting_of = [&](uint8_t length_byte, size_t size)
    {
        std::vector<uint8_t> g(size, 1);
        g[32] = length_byte; // size is always past it here
        return g;
    };
    // The counts and the real size are given separately, so that they can contradict each other.
    auto hashes = [](uint8_t total, uint8_t first, size_t size)
    {
        std::vector<uint8_t> h(size, 2);
        h[0] = total, h[1] = first;
        return h;
    };
    // Past the content cases each row has good content and one bad field, so a null message is due
    // to that field. With two hashes counted, for example, 2 + 64 = 66 bytes are needed and 34 are
    // there.
    const Case cases[] = {
        {"content longer than its field", {13, 1, 0, 0, 0, 'o', 'k'}, {}, {}},
        {"content shorter than its field", {13, 3, 0, 0, 0, 'o', 'k'}, {}, {}},
        {"content without its header", {13, 0, 0}, {}, {}},
        {"greeting longer than its byte", ok_content, greeting_of(68, 69), {}},
        {"greeting shorter than its byte", ok_content, greeting_of(70, 69), {}},
        {"greeting below the bounds", ok_content, greeting_of(20, 40), {}},
        {"greeting above the bounds", ok_content, greeting_of(134, 134), {}},
        {"greeting without its length byte", ok_content, std::vector<uint8_t>(20, 40), {}},
        {"hashes fewer than counted", ok_content, {}, hashes(2, 1, 2 + 32)},
        {"hashes more than counted", ok_content, {}, hashes(1, 1, 2 + 64)},
        {"first list above the total", ok_content, {}, hashes(1, 2, 2 + 32)},
        {"hash list without its counts", ok_content, {}, {1}},
    };
    for(const Case& c : cases)
    {
        flatbuffers::FlatBufferBuilder fb;
        const auto content = fb.CreateVector(c.content);
        // The vectors are created before the table builder starts, because flatbuffers does not
        // let them be nested in an open table.
        const auto g = c.greeting.empty() ? 0 : fb.CreateVector(c.greeting);
        const auto h = c.offloads.empty() ? 0 : fb.CreateVector(c.offloads);
        osn::chats::ChatMessageBuilder t(fb);
        t.add_content(content);
        if(!c.greeting.empty())
            t.add_greeting(g);
        if(!c.offloads.empty())
            t.add_offloads(h);
        fb.Finish(t.Finish());
        osn_message_parser p(fb.GetBufferPointer(), fb.GetSize());
        // The damage sits inside byte vectors whose outer lengths are right. Flatbuffers
        // verification does not look into them, so the format is still recognised and Message has
        // to find the fault.
        EXPECT_EQ(p.GetFormat(), osn_message_parser::FORMAT_FLATBUFFERS) << c.name;
        EXPECT_EQ(p.Message(), nullptr) << c.name;
    }
    // A raw block whose content runs past its end.
    std::vector<uint8_t> raw = Legacy(1, 13, "abc");
    // The low byte of the length: it now claims four bytes where three are present. The format is
    // judged without it, so the refusal comes from Message.
    raw[37] = 4;
    EXPECT_EQ(osn_message_parser(raw.data(), raw.size()).GetFormat(), osn_message_parser::FORMAT_LEGACY);
    EXPECT_EQ(osn_message_parser(raw.data(), raw.size()).Message(), nullptr);
    raw[37] = 0xFF, raw[40] = 0xFF; // a length that overflows 32 bits when added to
    EXPECT_EQ(osn_message_parser(raw.data(), raw.size()).Message(), nullptr);
}

TEST(StoredMessageParser, TheBuilderLeavesOutAGreetingOutsideTheBounds)
{
    MessageSpec spec;
    spec.greeting = Greeting(3, 34);
    MessageBlock m = Build(spec);
    // The greeting lies inside the block's own bytes, so writing through the cast is allowed. The
    // block holds 34 bytes of greeting, and a copy of the 200 now claimed would run past them.
    const_cast<uint8_t*>(m->greeting)[32] = 200; // its length byte damaged
    osn::osn_message_fb_builder b(*m);
    osn_message_parser p(b.GetBuffer(), b.GetSize());
    // The builder drops the bad greeting and keeps the message, whereas the parser gives up a
    // whole message whose stored greeting is out of bounds.
    ASSERT_NE(p.Message(), nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(p.Message()->greeting), nullptr);
}
} // namespace
