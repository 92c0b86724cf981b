// The buffered writer, memory files and file mappings.
#include "Nubo/core/os/file_mapping.h"
#include "Nubo/core/os/file_write.h"
#include "Nubo/core/os/memory_file.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <cstring>

using testing_support::ReadAll;
using testing_support::TempFolder;

TEST(MemoryFile, PositionsOutsideTheBlockMoveNothing)
{
    os::MemoryFile f(10);
    // GetBuffer hands out a const pointer; the cast lets the test fill the block directly, without
    // moving the position.
    std::memcpy(const_cast<uint8_t*>(f.GetBuffer()), "0123456789", 10);
    char buf[16] = {};
    // Origin 2 counts from the end, 0 from the start and 1 from the current position: 10 - 2 = 8.
    EXPECT_EQ(f.Seek(-2, 2), 8);
    EXPECT_EQ(f.Read(buf, 5), 2u);
    EXPECT_EQ(std::string(buf), "89");
    // The read left the position at 10, and a write there does not enlarge the block.
    EXPECT_EQ(f.Write("x", 1), 0u);
    EXPECT_EQ(f.Seek(-5, 0), -5);
    EXPECT_EQ(f.Read(buf, 3), 0u);
    EXPECT_EQ(f.Write("abc", 3), 0u);
    // The refused read and write left the position at -5, so 20 further on is 15.
    EXPECT_EQ(f.Seek(20, 1), 15);
    EXPECT_EQ(f.Read(buf, 3), 0u);
    f.Seek(1, 0);
    EXPECT_EQ(f.Write("AB", 2), 2u);
    EXPECT_EQ(f.Seek(0, 1), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.GetBuffer()), 10), "0AB3456789");
    EXPECT_EQ(f.GetLength(), 10u);

    EXPECT_TRUE(f.SetBufferSize(0));
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_EQ(f.Read(buf, 1), 0u);

    char outside[4] = {'w', 'x', 'y', 'z'};
    os::MemoryFileRef ref;
    ref.SetMemoryBuffer(outside, 4);
    EXPECT_EQ(ref.Read(buf, 10), 4u);
    EXPECT_EQ(std::string(buf, 4), "wxyz");
}

TEST(FileWrite, AppendTruncateAndHeader)
{
    TempFolder tmp;
    std::string path = tmp / "out/w.txt";
    os::FileWrite w;
    ASSERT_TRUE(w.Open(path.c_str(), os::FileWrite::FW_UTF8SIGN));
    EXPECT_TRUE(w.Write("abc", 3));
    w.Close();
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF"
                             "abc");

    // The file already has 6 bytes, more than the 4 given here, so no space is reserved and
    // writing goes on at the end.
    ASSERT_TRUE(w.Open(path.c_str(), 0, 4));
    EXPECT_TRUE(w.Write("def", 3));
    // Overwrites from offset 0, replacing only the 0xEF, while the appended text stays in place.
    EXPECT_TRUE(w.WriteHeader("H", 1));
    w.Close();
    EXPECT_EQ(ReadAll(path), "H\xBB\xBF"
                             "abcdef");

    // Truncating leaves an empty file, so here the 2 shows up as two zero bytes ahead of the first
    // write.
    ASSERT_TRUE(w.Open(path.c_str(), os::FileWrite::FW_TRUNCATE, 2));
    EXPECT_TRUE(w.Write("z", 1));
    // The file is read back while the writer is still open, so buffered bytes must be pushed out
    // first.
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(ReadAll(path), std::string("\0\0z", 3));
    std::string big(300000, 'b');
    EXPECT_TRUE(w.Write(big.data(), uint32_t(big.size())));
    w.Close();
    EXPECT_EQ(ReadAll(path).size(), 3 + big.size());
}

TEST(FileWrite, AsynchronousFallsBackWithAWarning)
{
    TempFolder tmp;
    testing_support::LogCapture log;
    os::FileWrite w;
    ASSERT_TRUE(w.Open((tmp / "a").c_str(), os::FileWrite::FW_ASYNC | os::FileWrite::FW_TRUNCATE));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "os::FileWrite don't support asynchronous I/O, fallback to blocking I/O.");
    EXPECT_EQ(log.lines[0].type, 0x104);
    EXPECT_EQ(log.lines[0].line, 2083);
    // A path ending in a slash names no file that could be opened.
    EXPECT_FALSE(w.Open((tmp / "dir/").c_str()));
}

TEST(FileMapping, GrowsOnlyWhenWritableAndAllowed)
{
    TempFolder tmp;
    std::string path = tmp.Put("map", "0123456789");
    os::FileMapping m;
    // Mapping 100 bytes of a 10-byte file needs growth. The third argument asks for read-only
    // access and the fourth permits growth, so only the pair false, true succeeds.
    EXPECT_FALSE(m.Open(path.c_str(), 100, true, true));
    EXPECT_FALSE(m.Open(path.c_str(), 100, false, false));
    ASSERT_TRUE(m.Open(path.c_str(), 100, false, true));
    EXPECT_EQ(m.GetSize(), 100u);
    static_cast<char*>(m.GetBasePtr())[0] = 'X';
    m.Close();
    std::string content = ReadAll(path);
    EXPECT_EQ(content.size(), 100u);
    EXPECT_EQ(content.substr(0, 10), "X123456789");

    // A size below the file's own does not shorten the mapping, and nothing has to grow, so
    // read-only access is enough.
    ASSERT_TRUE(m.Open(path.c_str(), 5, true));
    EXPECT_EQ(m.GetSize(), 100u);
    EXPECT_EQ(std::string(m.GetFilename().Begin()), path);
    // Passing true deletes the file along with closing the mapping.
    m.Close(true);
    EXPECT_FALSE(os::File::IsExist(path.c_str()));
}
