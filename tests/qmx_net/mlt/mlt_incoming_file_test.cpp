// A download on its own, into a real file with its resume record beside it: blocks taken slice by
// slice, written in contiguous runs, resumed after an interruption, and its failures.
#include "qmx_net/src/mlt/mlt_incoming_file.h"
#include "tests/qmx_net/mlt/file_endpoints.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using jxq::MLT_FileGeometry;
using jxq::MLT_IncomingFile;
using jxq::MLT_ResumeRecord;

// A block is 10240 slices of 1280 bytes, 13107200 bytes in all.
constexpr uint64_t BLOCK = MLT_FileGeometry::BLOCK_SIZE;
// 26214400 + 3840 + 5 = 26218245 bytes, so the last block has four slices and the fourth carries 5
// bytes.
constexpr uint64_t SIZE = 2 * BLOCK + 3 * 1280 + 5; // three blocks, the last slice short
// Slices number 20484, from 0 to 20483. The added one stands for the short last slice and would be
// wrong for a multiple of 1280.
constexpr uint32_t SLICES = uint32_t(SIZE / 1280) + 1;

const std::string& Content()
{
    static const std::string bytes = testing_support::Pattern(SIZE);
    return bytes;
}

// The nine stored bytes of a resume record: the block being filled and how many slices from its
// start are on disk.
std::string RecordBytes(uint32_t block, uint32_t slices)
{
    uint8_t r[MLT_ResumeRecord::SIZE];
    MLT_ResumeRecord{block, slices}.Encode(r);
    return std::string(reinterpret_cast<char*>(r), sizeof(r));
}

class MltIncomingFile : public ::testing::Test
{
protected:
    // Order matters here: the path is built from the folder and the writer from the path, and
    // destruction runs the other way, so the writer goes before its folder.
    testing_support::TempFolder folder;
    std::string path = folder / "download";
    // The test's clock in milliseconds. The download gets the time only through its calls, so a
    // test makes a write due by advancing this value.
    uint64_t now = 1'000'000;

    // The writer stays with the test; the download only releases it.
    std::unique_ptr<mlt_test::FileWriter> writer = std::make_unique<mlt_test::FileWriter>(path);

    std::unique_ptr<MLT_IncomingFile> Start(uint64_t size = SIZE)
    {
        return std::make_unique<MLT_IncomingFile>(jxq::MLT_TunnelEventHandler::FileHash{}, size, writer.get(),
                                                  0, 256, now);
    }
    // Hands over one slice by its number in the whole file. It reads from the content at that
    // offset, so a number past the end must go to OnRecvFileSlice directly.
    bool Give(MLT_IncomingFile& f, uint32_t slice)
    {
        MLT_FileGeometry file{SIZE};
        return f.OnRecvFileSlice(slice,
                                 reinterpret_cast<const uint8_t*>(Content().data()) + uint64_t(slice) * 1280,
                                 uint16_t(file.SliceLength(slice)), now);
    }
    // Every slice of the current block not yet held, last first.
    void GiveRestOfBlock(MLT_IncomingFile& f)
    {
        // Pulling uses up the block's single request, so this helper works once per block and
        // fails if the test has already pulled it.
        uint32_t block;
        const uint8_t* mask;
        uint16_t mask_len;
        ASSERT_TRUE(f.PullBlockRequest(&block, &mask, &mask_len));
        ASSERT_EQ(mask_len, 1280);
        // The mask belongs to the download, which changes with each slice given, so the loop works
        // from a copy.
        std::vector<uint8_t> held(mask, mask + mask_len);
        uint32_t slices = MLT_FileGeometry{SIZE}.BlockSliceCount(block);
        for(uint32_t k = slices; k-- > 0;)
        {
            // One bit per slice, lowest bit first: slice 13 of the block is bit 5 of byte 1. The
            // 1280 bytes cover 10240 slices.
            if(!(held[k / 8] & (1u << (k % 8))))
            {
                // Going backwards, a fresh block has no run from its start until slice 0 arrives,
                // the last of all.
                ASSERT_TRUE(Give(f, block * 10240 + k)) << k;
            }
        }
    }
};

TEST_F(MltIncomingFile, TakesAFileOfThreeBlocksAndWritesItWhole)
{
    auto f = Start();
    ASSERT_EQ(f->GetError(), MLT_IncomingFile::ERR_NONE);
    EXPECT_EQ(writer->Record(), RecordBytes(0, 0)) << "the fresh record is stored at the start";
    for(uint32_t block = 0; block < 3; ++block)
    {
        EXPECT_EQ(f->CurrentBlock(), block);
        GiveRestOfBlock(*f);
    }
    EXPECT_TRUE(f->IsComplete());
    EXPECT_EQ(f->GetDownloadedSize(), SIZE);
    EXPECT_EQ(f->GetFirstRemainingSliceInCurBlcok(), MLT_IncomingFile::NONE_REMAINING);
    uint32_t block;
    const uint8_t* mask;
    uint16_t mask_len;
    EXPECT_FALSE(f->PullBlockRequest(&block, &mask, &mask_len)) << "nothing to ask once complete";
    // The clock never moved, so finishing a block writes it without waiting for the interval.
    EXPECT_EQ(writer->Record(), RecordBytes(2, 4));
    f.reset();
    EXPECT_EQ(writer->released, 1);
    EXPECT_EQ(testing_support::ReadAll(path), Content());
}

TEST_F(MltIncomingFile, AnInterruptedDownloadResumesAtItsFirstUnwrittenSlice)
{
    auto f = Start();
    GiveRestOfBlock(*f); // block 0 whole
    uint32_t block;
    const uint8_t* mask;
    uint16_t mask_len;
    ASSERT_TRUE(f->PullBlockRequest(&block, &mask, &mask_len));
    EXPECT_FALSE(f->PullBlockRequest(&block, &mask, &mask_len)) << "one request per block";
    for(uint32_t k = 0; k < 100; ++k)
        ASSERT_TRUE(Give(*f, 10240 + k));
    // Slices 100 to 199 are missing before it, so the run that can be written stops at 100.
    ASSERT_TRUE(Give(*f, 10240 + 200)); // received, but not contiguous: never written
    EXPECT_EQ(writer->Record(), RecordBytes(0, 10240)) << "slices wait in memory until the interval passes";
    now += MLT_IncomingFile::WRITE_INTERVAL_MS;
    ASSERT_TRUE(f->FlushBuffer(false, now));
    EXPECT_EQ(writer->Record(), RecordBytes(1, 100));
    // This extends the run to 101 slices, but the interval has just restarted, so only the
    // destructor writes it.
    ASSERT_TRUE(Give(*f, 10240 + 100));
    f.reset(); // the tunnel closes mid-block: what is contiguous is written
    EXPECT_EQ(writer->Record(), RecordBytes(1, 101));

    std::string record = writer->Record();
    uint64_t stored = MLT_IncomingFile::GetControlBlockNumDownloadedBytes(
        reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()), SIZE);
    // 13107200 + 129280 = 13236480 bytes. Slice 200 is not counted and has to come again after the
    // resume.
    EXPECT_EQ(stored, BLOCK + 101 * 1280);

    auto again = Start();
    ASSERT_EQ(again->GetError(), MLT_IncomingFile::ERR_NONE);
    EXPECT_EQ(again->GetDownloadedSize(), stored);
    EXPECT_EQ(again->GetFirstRemainingSliceInCurBlcok(), 10240u + 101);
    GiveRestOfBlock(*again); // the writer fails the test on any offset written twice
    GiveRestOfBlock(*again);
    ASSERT_TRUE(again->IsComplete());
    again.reset();
    EXPECT_EQ(testing_support::ReadAll(path), Content());
}

TEST_F(MltIncomingFile, AWholeBlockInTheRecordMovesOnAndTheLastOneIsComplete)
{
    // Block 0 is recorded as full but not yet moved on from, the state left when a download ends
    // right after a block.
    writer->SetControlData(reinterpret_cast<const uint8_t*>(RecordBytes(0, 10240).data()), 9);
    auto f = Start();
    EXPECT_EQ(f->CurrentBlock(), 1u);
    EXPECT_EQ(f->GetDownloadedSize(), BLOCK);
    EXPECT_EQ(writer->Record(), RecordBytes(1, 0));
    // The first download must let go before the record is replaced, as both would use the same
    // writer.
    f.reset();

    // All four slices of the last block are on disk, so the download is complete at once, and its
    // size counts 5 bytes for the last slice, not 1280.
    writer->SetControlData(reinterpret_cast<const uint8_t*>(RecordBytes(2, 4).data()), 9);
    f = Start();
    EXPECT_EQ(f->GetError(), MLT_IncomingFile::ERR_NONE);
    EXPECT_TRUE(f->IsComplete());
    EXPECT_EQ(f->GetDownloadedSize(), SIZE);
}

TEST_F(MltIncomingFile, SlicesItCannotTakeAreRefusedWithoutError)
{
    auto f = Start();
    const auto* bytes = reinterpret_cast<const uint8_t*>(Content().data());
    EXPECT_FALSE(f->OnRecvFileSlice(10240, bytes, 1280, now)) << "a slice of the next block";
    EXPECT_FALSE(f->OnRecvFileSlice(SLICES, bytes, 1280, now)) << "past the end";
    EXPECT_FALSE(f->OnRecvFileSlice(0, bytes, 1279, now)) << "short";
    ASSERT_TRUE(Give(*f, 5));
    EXPECT_FALSE(Give(*f, 5)) << "a repeat";
    // The size counts slices received, even those still in memory, and the repeat adds nothing.
    EXPECT_EQ(f->GetDownloadedSize(), 1280u);
    EXPECT_EQ(f->GetError(), MLT_IncomingFile::ERR_NONE);
    f.reset();
    EXPECT_TRUE(writer->written.empty()) << "slice 0 never came, so nothing is written";
}

TEST_F(MltIncomingFile, StartFailures)
{
    // Without a writer there is nothing to release, so this one is not in the count of four below.
    auto none = std::make_unique<MLT_IncomingFile>(jxq::MLT_TunnelEventHandler::FileHash{}, SIZE, nullptr, 0,
                                                   256, now);
    EXPECT_EQ(none->GetError(), MLT_IncomingFile::ERR_NO_WRITER);

    writer->fail_get_control = true;
    // The temporary download is destroyed at the end of the statement, which releases the writer
    // before the next case.
    EXPECT_EQ(Start()->GetError(), MLT_IncomingFile::ERR_RESUME_RECORD);
    writer->fail_get_control = false;

    writer->SetControlData(reinterpret_cast<const uint8_t*>(RecordBytes(3, 0).data()), 9);
    EXPECT_EQ(Start()->GetError(), MLT_IncomingFile::ERR_RESUME_RECORD) << "a block past the end";
    writer->SetControlData(reinterpret_cast<const uint8_t*>(RecordBytes(2, 5).data()), 9);
    EXPECT_EQ(Start()->GetError(), MLT_IncomingFile::ERR_RESUME_RECORD) << "more slices than the block has";

    // With the bad record still there, the start would fail on reading it and never reach the
    // store that is to fail.
    std::remove((path + ".resume").c_str());
    writer->fail_set_control_after = 0;
    EXPECT_EQ(Start()->GetError(), MLT_IncomingFile::ERR_STORE_RECORD);
    EXPECT_EQ(writer->released, 4) << "every one with a writer released it";
    EXPECT_TRUE(writer->written.empty());
}

TEST_F(MltIncomingFile, FailedWritesAndRecordsStopTheDownload)
{
    auto f = Start();
    writer->fail_writes = true;
    EXPECT_TRUE(Give(*f, 0)) << "not due yet: the write is not tried";
    ASSERT_EQ(f->GetError(), MLT_IncomingFile::ERR_NONE);
    now += MLT_IncomingFile::WRITE_INTERVAL_MS;
    // The interval has passed, so this slice triggers the write of the run held so far, and its
    // failure is reported through the return value.
    EXPECT_FALSE(Give(*f, 1));
    EXPECT_EQ(f->GetError(), MLT_IncomingFile::ERR_WRITE);
    EXPECT_FALSE(Give(*f, 2)) << "nothing more is taken";

    writer->fail_writes = false;
    std::remove((path + ".resume").c_str());
    f = Start();
    // Set only after the start, whose own store of the fresh record has to succeed.
    writer->fail_set_control_after = 0;
    now += MLT_IncomingFile::WRITE_INTERVAL_MS;
    EXPECT_FALSE(Give(*f, 0));
    EXPECT_EQ(f->GetError(), MLT_IncomingFile::ERR_STORE_RECORD);
}

TEST_F(MltIncomingFile, SpeedCountsTheFiveWholeSecondsBeforeTheCurrentOne)
{
    now = 100'000; // second 100
    auto f = Start();
    for(uint32_t k = 0; k < 6; ++k, now += 1000)
        ASSERT_TRUE(Give(*f, k)) << k; // one slice in each of the seconds 100 to 105
    now -= 1000;                       // in second 105
    // In second 105 the window is seconds 100 to 104: five slices, 6400 bytes over 5 seconds, 1280
    // bytes per second. The slice of second 105 is not counted yet.
    EXPECT_EQ(f->GetDownloadSpeed(now), 5 * 1280 / 5);
    EXPECT_EQ(f->GetDownloadSpeed(now + 1000), 5 * 1280 / 5) << "second 100 has left the window";
    // Second 112 looks back on 107 to 111, in which nothing arrived.
    EXPECT_EQ(f->GetDownloadSpeed(now + 7000), 0u);
}
} // namespace
