// Push fragments: how a push is cut, how the assembler puts it together again from any order,
// and what it drops: duplicates, fragments that break the size rules, slots past their time and
// the oldest slot when too many are open.
#include "qmx_net/src/mrc/mrc_fragments.h"

#include "tests/qmx_net/fabric/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using jxq::_details::BuildMrcFragmentPacket;
using jxq::_details::MrcFragmentAssembler;
using Bytes = std::vector<uint8_t>;

// A push of the given length with a fixed byte pattern, so that pieces can be compared with their
// source. The length must be at least 2, since the first two bytes are overwritten by the packet's
// kind.
jxq::PacketBuf<4472, 32> Push(uint32_t length, uint8_t op = 0x12)
{
    jxq::PacketBuf<4472, 32> p;
    p.SetLength(length);
    for(uint32_t i = 0; i < length; i++)
        p.Data()[i] = uint8_t(i * 13 + 5);
    // Written after the pattern, which would otherwise replace them. 0x12 marks a push; another op
    // makes a packet that the builder refuses.
    p.Data()[0] = 0x79;
    p.Data()[1] = op;
    return p;
}

// Every fragment packet of the push, whole (with its two leading bytes).
std::vector<Bytes> Cut(const jxq::Packet& push, uint32_t tag)
{
    std::vector<Bytes> out;
    jxq::PacketBuf<2016, 32> f;
    for(int i = 0;; i++)
    {
        // The builder returns how many fragments come after this one: 0 on the last, negative when
        // it refuses. Both end the loop, which therefore needs no count of its own.
        int following = BuildMrcFragmentPacket(push, tag, i, f);
        if(following < 0)
            break;
        // The packet buffer is reused for the next fragment, so the bytes are copied out.
        out.emplace_back(f.Data(), f.Data() + f.GetLength());
        if(following == 0)
            break;
    }
    return out;
}

// Recv expects the body behind the two kind bytes, so they are cut off here; a fragment must have
// at least those two.
MrcFragmentAssembler::Completed Feed(MrcFragmentAssembler& a, const Bytes& fragment)
{
    return a.Recv(fragment.data() + 2, uint32_t(fragment.size() - 2));
}

// A fragment is 10 bytes of header and then data: 0x79 0x31, the tag at 2, the total at 6, the
// last piece's size at 7, the index at 9. Every fragment carries total and last size, so whichever
// arrives first describes the whole push.
TEST(MrcFragmentBuilder, APushIsCutInto1024BytePiecesWithTheRestLast)
{
    struct Case
    {
        uint32_t length;
        std::vector<uint32_t> data; // per fragment
    };
    // 2048 splits evenly and gets no empty third piece, while 1025 gets a second piece of a single
    // byte. 4472, the buffer's full size, needs 5 pieces: 4 * 1024 + 376.
    const Case cases[] = {
        {1400, {1024, 376}},
        {2048, {1024, 1024}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {4472, {1024, 1024, 1024, 1024, 376}},
        {14, {14}},
    };
    for(const Case& c : cases)
    {
        const auto push = Push(c.length);
        jxq::PacketBuf<2016, 32> f;
        for(uint32_t i = 0; i < c.data.size(); i++)
        {
            ASSERT_EQ(BuildMrcFragmentPacket(push, 0xA1B2C3D4, int(i), f), int(c.data.size() - 1 - i))
                << c.length;
            ASSERT_EQ(f.GetLength(), 10 + c.data[i]) << c.length << " " << i;
            const uint8_t* p = f.Data();
            EXPECT_EQ(p[0], 0x79);
            EXPECT_EQ(p[1], 0x31);
            uint32_t tag;
            uint16_t last;
            // The fields are copied out because the 16-bit one sits at the odd offset 7.
            std::memcpy(&tag, p + 2, 4);
            std::memcpy(&last, p + 7, 2);
            EXPECT_EQ(tag, 0xA1B2C3D4u);
            EXPECT_EQ(p[6], c.data.size());
            EXPECT_EQ(last, c.data.back());
            EXPECT_EQ(p[9], i);
            EXPECT_EQ(std::memcmp(p + 10, push.Data() + 1024 * i, c.data[i]), 0);
        }
        // An index equal to the total is already past the end.
        EXPECT_EQ(BuildMrcFragmentPacket(push, 1, int(c.data.size()), f), -1) << c.length;
    }
    jxq::PacketBuf<2016, 32> f;
    const auto push = Push(1400);
    EXPECT_EQ(BuildMrcFragmentPacket(push, 1, -1, f), -1);
    // Cut to the one byte of the index field, 257 would be 1, a valid index of this push, so the
    // range has to be checked on the full integer.
    EXPECT_EQ(BuildMrcFragmentPacket(push, 1, 257, f), -1);
    EXPECT_EQ(BuildMrcFragmentPacket(Push(1400, 0x14), 1, 0, f), -1); // only pushes are cut
}

class Assembler : public testing::Test
{
protected:
    // The assembler is built from the clock, so the clock has to be declared before it. Four is
    // the most slots it may keep open.
    fabric::ManualClock clock;
    MrcFragmentAssembler assembler{clock, 4};

    void ExpectWhole(const MrcFragmentAssembler::Completed& done, const jxq::Packet& push)
    {
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(done->GetLength(), push.GetLength());
        EXPECT_EQ(std::memcmp(done->Data(), push.Data(), push.GetLength()), 0);
    }
};

TEST_F(Assembler, FragmentsInAnyOrderGiveBackTheWholePushOnce)
{
    for(uint32_t length : {1400u, 2048u, 4472u})
    {
        const auto push = Push(length);
        // The length serves as the tag, giving each push of the loop a slot of its own.
        std::vector<Bytes> pieces = Cut(push, length);
        std::reverse(pieces.begin(), pieces.end());
        for(size_t i = 0; i + 1 < pieces.size(); i++)
        {
            EXPECT_EQ(Feed(assembler, pieces[i]), nullptr);
            // A repeat must not count towards completion; otherwise the first piece of a two-piece
            // push, sent twice, would give back a push with half its bytes missing.
            EXPECT_EQ(Feed(assembler, pieces[i]), nullptr); // a duplicate
        }
        ExpectWhole(Feed(assembler, pieces.back()), push);
        // Completing a push frees its slot.
        EXPECT_EQ(assembler.GetOpenSlots(), 0u);
    }
}

TEST_F(Assembler, FragmentsThatBreakTheSizeRulesAreDropped)
{
    const auto push = Push(3000); // 1024, 1024, 952
    const std::vector<Bytes> pieces = Cut(push, 9);
    struct Case
    {
        const char* what;
        Bytes fragment;
    };
    // Works on a copy, so the good pieces remain for the end of the test. Byte 6 is the total, 7
    // and 8 the last size, 9 the index.
    auto changed = [&](size_t i, auto&& change)
    {
        Bytes b = pieces[i];
        change(b);
        return b;
    };
    // Each fragment breaks one rule that can be checked without any other fragment. A total of 6
    // is too many because the largest push here fits in 5.
    const Case cases[] = {
        {"middle one byte short", changed(1, [](Bytes& b) { b.pop_back(); })},
        {"last one byte short of its size", changed(2, [](Bytes& b) { b.pop_back(); })},
        {"last longer than 1024", changed(2, [](Bytes& b) { b.resize(10 + 1025); })},
        {"total 0", changed(0, [](Bytes& b) { b[6] = 0; })},
        {"total 6", changed(0, [](Bytes& b) { b[6] = 6; })},
        {"total 255", changed(0, [](Bytes& b) { b[6] = 255; })},
        {"last size 0", changed(0, [](Bytes& b) { b[7] = 0, b[8] = 0; })},
        {"index past the total", changed(1, [](Bytes& b) { b[9] = 3; })},
        {"header only", Bytes(pieces[0].begin(), pieces[0].begin() + 10)},
        {"short header", Bytes(pieces[0].begin(), pieces[0].begin() + 6)},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(Feed(assembler, c.fragment), nullptr) << c.what;
        // A bad fragment must not open a slot either, or it would take one of the few that are
        // allowed.
        EXPECT_EQ(assembler.GetOpenSlots(), 0u) << c.what;
    }
    // A fragment that disagrees with its slot's total or last size.
    EXPECT_EQ(Feed(assembler, pieces[0]), nullptr);
    // Alone, this and the next fragment would pass; they fail because the slot was opened with a
    // total of 3 and a last size of 952. Dropping them leaves the slot as it was, and the two good
    // pieces still complete it.
    EXPECT_EQ(Feed(assembler, changed(1, [](Bytes& b) { b[6] = 4; })), nullptr);
    EXPECT_EQ(Feed(assembler, changed(1, [](Bytes& b) { b[7] = 1; })), nullptr);
    EXPECT_EQ(Feed(assembler, pieces[1]), nullptr);
    ExpectWhole(Feed(assembler, pieces[2]), push);
    EXPECT_EQ(assembler.Recv(nullptr, 100), nullptr);
}

TEST_F(Assembler, RecycleFreesSlotsOlderThanTenSeconds)
{
    const auto push = Push(2048);
    const std::vector<Bytes> pieces = Cut(push, 1);
    Feed(assembler, pieces[0]);
    // At exactly 10000 ms the slot stays; one millisecond more and Recycle removes it.
    clock.Advance(10000);
    assembler.Recycle();
    EXPECT_EQ(assembler.GetOpenSlots(), 1u);
    clock.Advance(1);
    assembler.Recycle();
    EXPECT_EQ(assembler.GetOpenSlots(), 0u);
    EXPECT_EQ(Feed(assembler, pieces[1]), nullptr); // its first half is gone
}

TEST_F(Assembler, ANewSlotPastTheBoundDropsTheOldest)
{
    std::vector<std::vector<Bytes>> pushes;
    for(uint32_t tag = 0; tag < 5; tag++)
    {
        pushes.push_back(Cut(Push(2048), tag));
        Feed(assembler, pushes.back()[0]);
        EXPECT_LE(assembler.GetOpenSlots(), 4u);
        // The slots open at 0, 1, 2, 2 and 3 ms, so tags 2 and 3 share a time. Opening the fifth
        // drops tag 0.
        clock.Advance(tag == 2 ? 0 : 1); // slots of the same millisecond go in their order
    }
    EXPECT_EQ(Feed(assembler, pushes[0][1]), nullptr); // dropped: this opens a slot anew
    // Starts at 2 because the late half of push 0 opened a slot again, and that pushed out tag 1,
    // the oldest by then.
    for(uint32_t tag = 2; tag < 5; tag++)
        EXPECT_NE(Feed(assembler, pushes[tag][1]), nullptr) << tag;
    // The slot reopened for push 0 is still waiting for its first half; Clear drops it.
    assembler.Clear();
    EXPECT_EQ(assembler.GetOpenSlots(), 0u);
}
} // namespace
