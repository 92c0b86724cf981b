// How files fall into slices and blocks, and what a stored resume record stands for.
#include "qmx_net/src/mlt/mlt_file_geometry.h"
#include "qmx_net/src/mlt/mlt_resume_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using jxq::MLT_FileGeometry;
using jxq::MLT_ResumeRecord;

// From the first table below, a block is 10240 slices of 1280 bytes, so this is 13107200 bytes.
constexpr uint64_t BLOCK = MLT_FileGeometry::BLOCK_SIZE;

// Builds the stored form by hand rather than through Encode, so the parser is checked
// independently: format byte at 0, block number at 1, slice count at 5. memcpy keeps the host's
// byte order, so the fields are little-endian only on a little-endian host.
std::vector<uint8_t> Record(uint32_t block, uint32_t slices, uint8_t format = 1)
{
    std::vector<uint8_t> r(9);
    r[0] = format;
    std::memcpy(&r[1], &block, 4);
    std::memcpy(&r[5], &slices, 4);
    return r;
}

// Cutting or zero-padding a record that is otherwise valid leaves its length as the only reason to
// refuse it.
std::vector<uint8_t> Resized(std::vector<uint8_t> record, size_t length)
{
    record.resize(length);
    return record;
}

TEST(MltFileUnits, BlockAndSliceCountsAtTheBoundaries)
{
    struct Case
    {
        uint64_t size;
        uint32_t slices, blocks, last_block_slices, last_slice_length;
    } cases[] = {
        {1, 1, 1, 1, 1},
        {1280, 1, 1, 1, 1280},
        {1281, 2, 1, 2, 1},
        {BLOCK, 10240, 1, 10240, 1280},
        {BLOCK + 1, 10241, 2, 1, 1},
        // Past 4 GiB the counts still come from the full size.
        {(uint64_t(1) << 32) + 5, 3355444, 328, 6964, 261},
    };
    // For the last row, 4294967301 bytes are 3355443 full slices and 261 bytes over, so 3355444
    // slices; 327 full blocks hold 3348480 of them, which leaves 6964 for block 327.
    for(const Case& c : cases)
    {
        MLT_FileGeometry file{c.size};
        EXPECT_EQ(file.SliceCount(), c.slices) << c.size;
        EXPECT_EQ(file.BlockCount(), c.blocks) << c.size;
        EXPECT_EQ(file.BlockSliceCount(c.blocks - 1), c.last_block_slices) << c.size;
        // An index one past the end must give zero, not a wrapped unsigned difference.
        EXPECT_EQ(file.BlockSliceCount(c.blocks), 0u) << c.size;
        EXPECT_EQ(file.SliceLength(c.slices - 1), c.last_slice_length) << c.size;
        EXPECT_EQ(file.SliceLength(c.slices), 0u) << c.size;
        // The last block must end exactly at the file's size, even when its last slice is short.
        EXPECT_EQ(MLT_FileGeometry::BlockOffset(c.blocks - 1) + file.BlockBytes(c.blocks - 1), c.size)
            << c.size;
    }
}

TEST(MltFileUnits, ResumeRecordsStandForTheirWrittenBytesOrAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
        // INVALID here means the record must be refused. Otherwise it is the byte count, in which
        // a short last slice counts at its real length: BLOCK + 1, not BLOCK + 1280.
        uint64_t size, bytes;
    } cases[] = {
        {"block 1, 3 slices", Record(1, 3), 20000000, BLOCK + 3 * 1280},
        {"fresh", Record(0, 0), 1, 0},
        {"a whole block", Record(0, 10240), BLOCK, BLOCK},
        {"the short last slice", Record(1, 1), BLOCK + 1, BLOCK + 1},
        {"eight bytes", Resized(Record(0, 1), 8), 5000, MLT_ResumeRecord::INVALID},
        {"ten bytes", Resized(Record(0, 1), 10), 5000, MLT_ResumeRecord::INVALID},
        {"format 2", Record(0, 1, 2), 5000, MLT_ResumeRecord::INVALID},
        {"block at the block count", Record(1, 0), BLOCK, MLT_ResumeRecord::INVALID},
        // More slices than the block holds would count past the file's end.
        {"too many slices", Record(1, 2), BLOCK + 1, MLT_ResumeRecord::INVALID},
        {"too many slices in a full block", Record(0, 10241), 2 * BLOCK, MLT_ResumeRecord::INVALID},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(MLT_ResumeRecord::DownloadedBytes(c.record.data(), uint32_t(c.record.size()), c.size),
                  c.bytes)
            << c.what;
        // Parse must accept exactly the records that DownloadedBytes gives a count for.
        MLT_ResumeRecord parsed;
        EXPECT_EQ(MLT_ResumeRecord::Parse(c.record.data(), uint32_t(c.record.size()), c.size, &parsed),
                  c.bytes != MLT_ResumeRecord::INVALID)
            << c.what;
    }
    // The length is the right one, so only the null pointer can cause the refusal.
    EXPECT_EQ(MLT_ResumeRecord::DownloadedBytes(nullptr, 9, 5000), MLT_ResumeRecord::INVALID);
}

TEST(MltFileUnits, ResumeRecordEncodesLittleEndian)
{
    uint8_t out[MLT_ResumeRecord::SIZE];
    MLT_ResumeRecord{0x01020304u, 0x0A0B0C0Du}.Encode(out);
    // Each byte differs, so swapped fields or a reversed byte order would show.
    const uint8_t expected[] = {1, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
}
} // namespace
