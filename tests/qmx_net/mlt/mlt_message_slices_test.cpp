// A message's slices: cutting, pulling lost ones first, settling, and assembling at the receiver.
#include "qmx_net/src/mlt/mlt_incoming_message.h"
#include "qmx_net/src/mlt/mlt_outgoing_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using jxq::MLT_IncomingMessage;
using jxq::MLT_OutgoingMessage;

// Slices hold 1280 bytes, with a shorter last one if the length is no multiple. The largest 32-bit
// length gives 3355444 slices: 3355443 full ones cover 4294967040 bytes and leave 255. Adding 1279
// to that length before dividing would wrap in 32 bits, so the case guards the rounding.
TEST(MltMessageSlices, SliceCountsAndLengthsAtTheBoundaries)
{
    struct Case
    {
        uint32_t length, slices;
        uint16_t last;
    } cases[] = {{1, 1, 1},    {1279, 1, 1279}, {1280, 1, 1280},
                 {1281, 2, 1}, {2560, 2, 1280}, {0xFFFFFFFFu, 3355444, 255}};
    for(const Case& c : cases)
    {
        EXPECT_EQ(MLT_OutgoingMessage::SliceCount(c.length), c.slices) << c.length;
        EXPECT_EQ(MLT_OutgoingMessage::SliceLength(c.length, c.slices - 1), c.last) << c.length;
        // One index past the last slice has length 0.
        EXPECT_EQ(MLT_OutgoingMessage::SliceLength(c.length, c.slices), 0) << c.length;
    }
}

TEST(MltMessageSlices, LostSlicesGoFirstAndSettlingCountsOnlyWhatIsInFlight)
{
    std::vector<uint8_t> body(3000);
    // 3000 bytes cut into slices of 1280, 1280 and 440 bytes.
    MLT_OutgoingMessage m(body.data(), 3000, nullptr, 1, 256);
    const uint8_t* data;
    uint16_t len;
    uint32_t index;
    std::vector<uint32_t> pulled;
    while(m.PullNextSlice(data, len, index))
    {
        EXPECT_EQ(data, body.data() + index * 1280); // lent, not copied
        pulled.push_back(index);
    }
    EXPECT_EQ(pulled, (std::vector<uint32_t>{0, 1, 2}));
    // The pull that ended the loop returned false and left the outputs of the last good pull in
    // place: 3000 - 2560 = 440.
    EXPECT_EQ(len, 440);
    // Slice 2 is reported lost before slice 0, yet 0 is pulled first below: lost slices leave by
    // index, not in the order of loss.
    m.OnSliceLost(2);
    m.OnSliceLost(0);
    m.OnSliceLost(0); // no longer in flight
    m.OnSliceAcked(1);
    m.OnSliceAcked(1);
    // Index 7 lies past the three slices and must change no counter.
    m.OnSliceAcked(7);
    EXPECT_EQ(m.GetLosses(), 2u);
    EXPECT_EQ(m.GetAcked(), 1u);
    ASSERT_TRUE(m.PullNextSlice(data, len, index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(m.PullNextSlice(data, len, index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(m.PullNextSlice(data, len, index));
    // Three first sends and two repeats; pulls count sends, not distinct slices.
    EXPECT_EQ(m.GetPulls(), 5u);
    EXPECT_EQ(m.GetInFlightCount(), 2u);

    // A reset forgets acknowledgements too, so slice 1 has to be sent again along with the others.
    m.ResetProgress();
    EXPECT_EQ(m.GetPulls() + m.GetAcked() + m.GetLosses() + m.GetInFlightCount(), 0u);
    ASSERT_TRUE(m.PullNextSlice(data, len, index));
    EXPECT_EQ(index, 0u);
}

TEST(MltMessageSlices, IncomingSlicesInAnyOrderRepeatsAndMisfitsRefused)
{
    // 2561 is two full slices and one byte, so the last slice is as short as it can be.
    std::vector<uint8_t> body(2561);
    for(size_t i = 0; i < body.size(); i++)
        body[i] = uint8_t(i * 7);
    MLT_IncomingMessage m(300, 2561);
    ASSERT_TRUE(m.IsAllocated());
    EXPECT_EQ(m.GetSliceCount(), 3u);
    std::vector<uint8_t> full(1280, 0xEE);
    struct Step
    {
        uint32_t index;
        const uint8_t* data;
        uint16_t len;
        bool accepted;
    } steps[] = {
        {2, body.data() + 2560, 1, true},
        {3, full.data(), 1280, false}, // past the end, with a full slice's length
        {0, body.data(), 1279, false}, // short
        {1, body.data() + 1280, 1280, true},
        {2, body.data() + 2560, 1, false}, // repeat
        {0, body.data(), 1280, true},
    };
    for(const Step& s : steps)
    {
        // Checked before each step, so the message may become complete only with the last step,
        // which brings slice 0.
        EXPECT_FALSE(m.IsComplete());
        EXPECT_EQ(m.OnRecvMessageSlice(s.index, s.data, s.len), s.accepted) << s.index;
    }
    EXPECT_TRUE(m.IsComplete());
    // Only the second copy of slice 2 counts as repeated; the misfits at index 3 and the short
    // slice 0 do not.
    EXPECT_EQ(m.GetRepeated(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(m.GetData(), m.GetData() + 2561), body);
}
} // namespace
