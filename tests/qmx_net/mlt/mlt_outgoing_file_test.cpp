// A served file on its own: reading the requested block from a real file, handing out the missing
// slices and sending lost ones again.
#include "qmx_net/src/mlt/mlt_outgoing_file.h"
#include "tests/qmx_net/mlt/file_endpoints.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using jxq::MLT_FileGeometry;
using jxq::MLT_OutgoingFile;

constexpr uint64_t BLOCK = MLT_FileGeometry::BLOCK_SIZE;
constexpr uint16_t MASK = jxq::MLT_Packet::PKT_FILE_REQUEST_BLOCK::sliceMaskSize;

struct Pulled
{
    std::vector<uint8_t> bytes;
    uint32_t slice;
};

std::vector<Pulled> PullAll(MLT_OutgoingFile& f)
{
    std::vector<Pulled> out;
    const uint8_t* data;
    uint16_t length;
    uint32_t slice;
    while(f.PullNextSlice(&data, &length, &slice))
        out.push_back({std::vector<uint8_t>(data, data + length), slice});
    return out;
}

class MltOutgoingFile : public ::testing::Test
{
protected:
    static constexpr uint64_t SIZE = BLOCK + 1280 + 7; // two blocks, the last slice short
    testing_support::TempFolder folder;
    const std::string& content = Content();
    mlt_test::FileReader reader{folder.Put("served", content)};
    MLT_OutgoingFile file{{}, SIZE, &reader, 3, 256};
    std::vector<uint8_t> mask = std::vector<uint8_t>(MASK, 0xFF);

    void Want(std::initializer_list<uint32_t> slices)
    {
        std::fill(mask.begin(), mask.end(), 0xFF);
        for(uint32_t k : slices)
            mask[k / 8] &= uint8_t(~(1u << (k % 8)));
    }
    static const std::string& Content()
    {
        static const std::string bytes = testing_support::Pattern(SIZE);
        return bytes;
    }
    std::string Slice(uint32_t slice) const
    {
        return content.substr(size_t(slice) * 1280, MLT_FileGeometry{SIZE}.SliceLength(slice));
    }
};

TEST_F(MltOutgoingFile, SendsTheMissingSlicesOfTheRequestedBlockFromTheFile)
{
    Want({0, 9, 10239});
    ASSERT_TRUE(file.RequestBlock(0, mask.data(), MASK));
    auto pulled = PullAll(file);
    ASSERT_EQ(pulled.size(), 3u);
    uint32_t expected[] = {0, 9, 10239};
    for(size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(pulled[i].slice, expected[i]);
        EXPECT_EQ(std::string(pulled[i].bytes.begin(), pulled[i].bytes.end()), Slice(expected[i]));
    }

    // The second block: indices count over the whole file, and the last slice is short.
    Want({0, 1});
    ASSERT_TRUE(file.RequestBlock(1, mask.data(), MASK));
    pulled = PullAll(file);
    ASSERT_EQ(pulled.size(), 2u);
    EXPECT_EQ(pulled[0].slice, 10240u);
    EXPECT_EQ(pulled[1].slice, 10241u);
    EXPECT_EQ(pulled[1].bytes.size(), 7u);
    EXPECT_EQ(std::string(pulled[1].bytes.begin(), pulled[1].bytes.end()), Slice(10241));
    EXPECT_EQ(reader.reads, 2);
}

TEST_F(MltOutgoingFile, LostSlicesGoBackAndARepeatedRequestReadsNothingAgain)
{
    Want({4, 5, 6});
    ASSERT_TRUE(file.RequestBlock(0, mask.data(), MASK));
    ASSERT_EQ(PullAll(file).size(), 3u);
    file.OnFileSliceAcked(4);
    file.OnFileSliceLost(6);
    file.OnFileSliceLost(6); // a second loss of the same send moves nothing
    EXPECT_EQ(file.NumInFlight(), 1u);
    auto again = PullAll(file);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].slice, 6u);

    // The peer asks for the current block again: its still-missing slices are added from memory.
    Want({7, 8});
    ASSERT_TRUE(file.RequestBlock(0, mask.data(), MASK));
    EXPECT_EQ(file.NumPending(), 2u);
    EXPECT_EQ(reader.reads, 1);
    EXPECT_EQ(file.NumPulled(), 4u);
    EXPECT_EQ(file.NumAcked(), 1u);
    EXPECT_EQ(file.NumLost(), 2u);
}

TEST_F(MltOutgoingFile, RefusedRequests)
{
    // Every slice already held: nothing pending, refused.
    Want({});
    EXPECT_FALSE(file.RequestBlock(0, mask.data(), MASK));
    Want({0});
    EXPECT_FALSE(file.RequestBlock(2, mask.data(), MASK)) << "past the last block";
    EXPECT_FALSE(file.RequestBlock(0, mask.data(), MASK - 1)) << "short mask";
    MLT_OutgoingFile unread({}, SIZE, nullptr, 0, 257);
    EXPECT_FALSE(unread.RequestBlock(0, mask.data(), MASK)) << "no reader";
}

TEST_F(MltOutgoingFile, AFailedReadLeavesTheHeldBlockAndSendsNothingFromAWrongBuffer)
{
    Want({3});
    ASSERT_TRUE(file.RequestBlock(0, mask.data(), MASK));
    reader.fail_reads = true;
    Want({0});
    EXPECT_FALSE(file.RequestBlock(1, mask.data(), MASK));
    EXPECT_EQ(file.CurrentBlock(), 0u);
    auto pulled = PullAll(file);
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(pulled[0].slice, 3u);
    EXPECT_EQ(std::string(pulled[0].bytes.begin(), pulled[0].bytes.end()), Slice(3));

    // The first read failing leaves nothing to send at all.
    MLT_OutgoingFile fresh({}, SIZE, &reader, 0, 258);
    EXPECT_FALSE(fresh.RequestBlock(0, mask.data(), MASK));
    EXPECT_TRUE(PullAll(fresh).empty());
}
} // namespace
