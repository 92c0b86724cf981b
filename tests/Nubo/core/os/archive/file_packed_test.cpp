/*
 * Checks the packed-file writer and reader against each other on small archives in a temporary
 * folder. WriteSample writes four records through FilePacked_Writer; the tests list, search, load
 * and copy them through FilePacked_Reader, or cut and patch the raw bytes first. The offsets used
 * for that follow from the sample: a four-byte magic, then for each record a 16-byte header
 * followed by its data.
 */
#include "Nubo/core/os/archive/file_packed.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
std::string Str(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// The record names are the numbers 7, 8, 7 and 9. The repeated 7 exercises searching, and the last
// record is empty. The tests depend on this order and on the five-byte sizes.
std::string WriteSample(const TempFolder& tmp)
{
    std::string path = tmp / "sample.pack";
    os::FilePacked_Writer w;
    EXPECT_TRUE(w.Open(path.c_str()));
    EXPECT_TRUE(w.Write(7, "first", 5));
    EXPECT_TRUE(w.Write(8, "eight", 5));
    EXPECT_TRUE(w.Write(7, "again", 5));
    EXPECT_TRUE(w.Write(9, nullptr, 0));
    return path;
}
} // namespace

TEST(FilePacked, RecordsAreListedAndFound)
{
    TempFolder tmp;
    std::string path = WriteSample(tmp);
    EXPECT_EQ(ReadAll(path).substr(0, 4), "CKDP");

    os::FilePacked_Reader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    ASSERT_EQ(r.GetFileCount(), 4u);
    EXPECT_EQ(r.GetFileName(1), 8u);
    EXPECT_EQ(r.GetFileSize(3), 0u);
    rt::String data;
    // Of the two records named 7, loading by name takes the first.
    ASSERT_TRUE(r.Load(7, data));
    EXPECT_EQ(Str(data), "first");
    EXPECT_FALSE(r.Load(6, data));
    EXPECT_EQ(r._FindFile(8), 1u);
    EXPECT_EQ(r.FindFirstFile(7, ~0ull), 0u);
    EXPECT_EQ(r.FindNextFile(), 2u);
    // Once the search has run out, further calls keep returning INVALID_INDEX.
    EXPECT_EQ(r.FindNextFile(), os::FilePacked_Reader::INVALID_INDEX);
    EXPECT_EQ(r.FindNextFile(), os::FilePacked_Reader::INVALID_INDEX);
    EXPECT_EQ(r.FindFirstFile(0xFF08, 0xFF), 1u); // value is masked too
}

TEST(FilePacked, CopySelectsByMask)
{
    TempFolder tmp;
    os::FilePacked_Reader r;
    ASSERT_TRUE(r.Open(WriteSample(tmp).c_str()));
    struct
    {
        uint64_t value, mask;
        // A record is copied when its name and the value agree under the mask. Mask 0 takes all
        // four; 8 under 0xE takes 8 and 9, since 9 & 0xE is 8, but not 7, which gives 6.
        uint32_t expected;
    } cases[] = {{0, 0, 4}, {7, ~0ull, 2}, {8, 0xE, 2}};
    for(auto& c : cases)
    {
        std::string copy = tmp / "copy.pack";
        {
            // The inner scope ends the writer before the copy is opened for reading.
            os::FilePacked_Writer w;
            ASSERT_TRUE(w.Open(copy.c_str()));
            ASSERT_TRUE(w.Copy(r, c.value, c.mask));
        }
        os::FilePacked_Reader again;
        ASSERT_TRUE(again.Open(copy.c_str()));
        EXPECT_EQ(again.GetFileCount(), c.expected) << c.value << "/" << c.mask;
    }
}

TEST(FilePacked, DamagedTailsAndBadFiles)
{
    TempFolder tmp;
    std::string path = WriteSample(tmp);
    std::string bytes = ReadAll(path);

    // Cut inside the data of the third record: it is still listed, but can't be read.
    tmp.Put("cut.pack", bytes.substr(0, 4 + 21 * 2 + 16 + 2));
    os::FilePacked_Reader r;
    ASSERT_TRUE(r.Open((tmp / "cut.pack").c_str()));
    ASSERT_EQ(r.GetFileCount(), 3u);
    char buf[5];
    EXPECT_TRUE(r.Read(1, buf));
    EXPECT_FALSE(r.Read(2, buf));

    // A header that doesn't name its own offset ends the list.
    std::string wrong = bytes;
    // The second record starts at 4 + 21 = 25, and its offset field is 8 bytes into the header.
    // Only the first record is left.
    wrong[4 + 21 + 8] ^= 1;
    tmp.Put("wrong.pack", wrong);
    ASSERT_TRUE(r.Open((tmp / "wrong.pack").c_str()));
    EXPECT_EQ(r.GetFileCount(), 1u);

    tmp.Put("magic.pack", "CKDQ" + bytes.substr(4));
    EXPECT_FALSE(r.Open((tmp / "magic.pack").c_str()));
    // The failed open has also dropped the one record listed from the previous file.
    EXPECT_EQ(r.GetFileCount(), 0u);
    EXPECT_FALSE(r.Open((tmp / "missing.pack").c_str()));
    os::FilePacked_Writer w;
    EXPECT_FALSE(w.Open((tmp / "no/such/dir/x.pack").c_str()));
}
