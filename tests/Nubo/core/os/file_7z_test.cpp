/*
 * Runs the archive reader on archives that the 7z command-line tool packs in a temporary folder,
 * so the tool must be on the PATH. The fixture writes a small source tree and Make packs it with
 * the switches a test asks for; the test then opens the result, looks entries up by name and
 * extracts them into strings. Other tests damage or cut a finished archive and check whether
 * opening or extracting refuses it. The last one measures heap use around a single extraction.
 */
#include "Nubo/core/os/file_7z.h"

#include "tests/Nubo/core/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime takes over malloc, so glibc's own statistics would not count its blocks.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
std::string Name(const os::File7z& archive, uint32_t i)
{
    rt::String name;
    archive.GetFilename(i, name);
    return std::string(name.Begin(), name.GetLength());
}

// Looks the entry up first; a name that is not found yields "<missing>" with ok false, which no
// test file contains. A failed extraction still returns the buffer, so callers have to check ok as
// well.
std::string Extract(os::File7z& archive, const std::string& name, bool* ok)
{
    uint32_t i = archive.FindFile(rt::String_Ref(name));
    if(i == os::File7z::INVALID_INDEX)
        return *ok = false, "<missing>";
    // ExtractFile gets no buffer length, so the string must have the full unpacked size
    // beforehand.
    std::string data(archive.GetFileSize(i), '\0');
    *ok = archive.ExtractFile(i, data.data());
    return data;
}

class SevenZipArchives : public testing::Test
{
protected:
    void SetUp() override
    {
        // The numbers jump about and repeat only after 977 rows: i = 32 gives 992 % 977 = 15,
        // hence "row 15;".
        for(int i = 0; i < 3000; i++)
            text += "row " + std::to_string(i * 31 % 977) + ";";
        tmp.Put("src/a.txt", text);
        tmp.Put("src/b.txt", "second file");
        tmp.Put("src/dir/\xC3\xA9t\xC3\xA9.txt", "accented");
        tmp.Put("src/empty.txt", "");
    }
    // Archives a.txt, b.txt, dir/ and empty.txt with the 7z tool's switches.
    std::string Make(const std::string& name, const std::string& switches)
    {
        std::string path = tmp / name;
        // The / binds tighter than +, so tmp / "src" is joined first. Changing into src makes the
        // tool store relative names such as dir/..., which the lookups depend on.
        std::string command = "cd " + tmp / "src" + " && 7z a -bd -y " + switches + " " + path +
                              " a.txt b.txt dir empty.txt > /dev/null";
        // EXPECT and not ASSERT, because ASSERT returns void and this function returns a string.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    TempFolder tmp;
    std::string text;
};
} // namespace

TEST_F(SevenZipArchives, EveryMethodListsAndExtracts)
{
    // The empty string takes the tool's defaults; -mhc=off leaves the header uncompressed and
    // -ms=off packs files separately instead of as one solid stream.
    const char* forms[] = {"", "-m0=LZMA", "-m0=Copy", "-mhc=off", "-ms=off", "-m0=LZMA2 -mhc=off -ms=on"};
    int n = 0;
    for(const char* switches : forms)
    {
        std::string path = Make("a" + std::to_string(n++) + ".7z", switches);
        os::File7z archive;
        ASSERT_TRUE(archive.Open(path.c_str())) << switches;
        // Four files plus the entry for dir itself.
        ASSERT_EQ(archive.GetFileCount(), 5u) << switches;
        bool ok = false;
        EXPECT_EQ(Extract(archive, "b.txt", &ok), "second file") << switches;
        EXPECT_TRUE(ok) << switches;
        EXPECT_EQ(Extract(archive, "a.txt", &ok), text) << switches;
        EXPECT_TRUE(ok) << switches;
        EXPECT_EQ(Extract(archive, "dir/\xC3\xA9t\xC3\xA9.txt", &ok), "accented") << switches;
        EXPECT_TRUE(ok) << switches;
        EXPECT_EQ(Extract(archive, "empty.txt", &ok), "") << switches;
        EXPECT_TRUE(ok) << switches;

        uint32_t dir = archive.FindFile("dir");
        ASSERT_NE(dir, os::File7z::INVALID_INDEX) << switches;
        EXPECT_TRUE(archive.IsDirectory(dir));
        EXPECT_FALSE(archive.IsFileExtractable(dir));
        // 0x10 is the directory bit of the Windows file attributes.
        EXPECT_TRUE(archive.GetFileAttribute(dir) & 0x10);
        uint32_t a = archive.FindFile("a.txt");
        EXPECT_FALSE(archive.IsDirectory(a));
        EXPECT_EQ(archive.GetFileArchivedSize(a), 0u);
        // The fixture wrote the file moments ago; two minutes leave room for a slow machine.
        EXPECT_LE(std::llabs(archive.GetFileTime(a) - std::time(nullptr)), 120);
        EXPECT_EQ(archive.FindFile("A.TXT"), os::File7z::INVALID_INDEX);
        EXPECT_EQ(Name(archive, archive.FindFileRecursive("b.txt", a)), "b.txt");
    }
}

TEST_F(SevenZipArchives, DamagedDataIsNotReportedAsExtracted)
{
    // The plain header sits at the end, out of reach of the damage, so Open succeeds and the fault
    // has to show up during extraction.
    std::string path = Make("solid.7z", "-m0=LZMA -mhc=off");
    std::string bytes = ReadAll(path);
    // The packed streams follow the 32-byte signature header; damage the middle of them.
    for(size_t at = 40; at < 200; at++)
        bytes[at] ^= 0x5A;
    tmp.Put("bad.7z", bytes);
    os::File7z archive;
    ASSERT_TRUE(archive.Open((tmp / "bad.7z").c_str()));
    // Starts as true, so the false below must come from the extraction.
    bool ok = true;
    Extract(archive, "a.txt", &ok);
    EXPECT_FALSE(ok);
    Extract(archive, "b.txt", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(SevenZipArchives, BrokenHeadersFailToOpen)
{
    std::string good = ReadAll(Make("good.7z", "-mhc=off"));
    auto opens = [&](const std::string& bytes)
    {
        tmp.Put("case.7z", bytes);
        os::File7z archive;
        return archive.Open((tmp / "case.7z").c_str());
    };
    EXPECT_TRUE(opens(good));
    // One byte short of the 32-byte signature header.
    EXPECT_FALSE(opens(good.substr(0, 31)));
    EXPECT_FALSE(opens(good.substr(0, good.size() - 1))); // header cut
    std::string bad_start = good;
    // Signature, version and CRC take 6 + 2 + 4 = 12 bytes, so byte 14 lies within the offset.
    bad_start[14] ^= 1; // next-header offset no longer matches its CRC
    EXPECT_FALSE(opens(bad_start));
    std::string bad_header = good;
    // Near the end of the file is the uncompressed header, which has a CRC of its own.
    bad_header[bad_header.size() - 3] ^= 1;
    EXPECT_FALSE(opens(bad_header));
    EXPECT_FALSE(opens("PK\3\4" + good.substr(4)));
}

namespace
{
// Bytes the heap holds now; the sanitizers keep their own count.
uint64_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped separately and appear only in hblkhd, so both counts are needed.
    return info.uordblks + info.hblkhd;
#endif
}
} // namespace

TEST_F(SevenZipArchives, AnEntryBehindALargeOneInASolidFolderKeepsLittleMemory)
{
    const size_t prefix = 24u << 20;
    // Zeros pack to almost nothing, yet unpacking them still produces 24 MiB.
    tmp.Put("solid/a.bin", std::string(prefix, '\0'));
    tmp.Put("solid/b.txt", "behind");
    std::string path = tmp / "solid.7z";
    ASSERT_EQ(std::system(("cd " + tmp / "solid" + " && 7z a -bd -y -mx=1 -ms=on " + path +
                           " a.bin b.txt > /dev/null")
                              .c_str()),
              0);
    os::File7z archive;
    ASSERT_TRUE(archive.Open(path.c_str()));
    ASSERT_EQ(Name(archive, 0), "a.bin"); // b.txt comes after a.bin in the folder's output
    uint64_t before = AllocatedBytes();
    bool ok = false;
    EXPECT_EQ(Extract(archive, "b.txt", &ok), "behind");
    EXPECT_TRUE(ok);
    // A prefix kept in memory would add 24 MiB, well over this limit of 8 MiB.
    EXPECT_LT(AllocatedBytes() - before, 8u << 20) << "the folder's prefix is kept after the extraction";
    // The entry before it still extracts: the folder is started again.
    std::string a(prefix, 'x');
    // The buffer is full of 'x' beforehand, so the zeros checked next must have been written by
    // this call.
    EXPECT_TRUE(archive.ExtractFile(0, a.data()));
    EXPECT_EQ(a.find_first_not_of('\0'), std::string::npos);
}
