/*
 * Tests os::File7z on archives made by the 7z tool and on archives assembled byte by byte. Extract
 * shows the usual path: find the entry by name, size a buffer from GetFileSize, then let
 * ExtractFile fill it. The fixture prepares the input files and runs the tool, while
 * SevenZipArchive and Compress build folders whose declared sizes the tool would not write.
 * Damaged bytes, memory use and the dictionary limit are checked on top of plain extraction.
 */
#include "Nubo/core/os/archive/file_7z.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <lzma.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

// The buffer must have the entry's full size because ExtractFile is told no length. The data comes
// back even after a failure, so callers have to look at ok; an unknown name gives false and a
// marker text.
std::string Extract(os::File7z& archive, const std::string& name, bool* ok)
{
    uint32_t i = archive.FindFile(rt::String_Ref(name));
    if(i == os::File7z::INVALID_INDEX)
        return *ok = false, "<missing>";
    std::string data(archive.GetFileSize(i), '\0');
    *ok = archive.ExtractFile(i, data.data());
    return data;
}

class SevenZipArchives : public testing::Test
{
protected:
    void SetUp() override
    {
        // 31 and 977 share no factor, so the numbers repeat only after 977 rows: row 31 holds 961
        // and row 32 holds 992 % 977 = 15. The 3000 rows give a text that compresses well but not
        // to almost nothing.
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
        // The cd makes the tool store "a.txt" and not "src/a.txt", and the archive path has to
        // stay valid after it. The / of TempFolder binds tighter than +, so each path is complete
        // before it is joined. The shell splits the switches, which lets one string carry several.
        std::string command = "cd " + tmp / "src" + " && 7z a -bd -y " + switches + " " + path +
                              " a.txt b.txt dir empty.txt > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    TempFolder tmp;
    std::string text;
};
} // namespace

TEST_F(SevenZipArchives, EveryMethodListsAndExtracts)
{
    const char* forms[] = {"", "-m0=LZMA", "-m0=Copy", "-mhc=off", "-ms=off", "-m0=LZMA2 -mhc=off -ms=on"};
    int n = 0;
    for(const char* switches : forms)
    {
        // Each form gets a new file name, since "7z a" would add to an archive that exists.
        std::string path = Make("a" + std::to_string(n++) + ".7z", switches);
        os::File7z archive;
        ASSERT_TRUE(archive.Open(path.c_str())) << switches;
        // The five entries are three files at the top, the folder dir and the accented file in it.
        ASSERT_EQ(archive.GetFileCount(), 5u) << switches;
        bool ok = false;
        EXPECT_EQ(Extract(archive, "b.txt", &ok), "second file") << switches;
        EXPECT_TRUE(ok) << switches;
        EXPECT_EQ(Extract(archive, "a.txt", &ok), text) << switches;
        EXPECT_TRUE(ok) << switches;
        EXPECT_EQ(Extract(archive, "dir/\xC3\xA9t\xC3\xA9.txt", &ok), "accented") << switches;
        EXPECT_TRUE(ok) << switches;
        // An empty file has no data to unpack, yet its extraction must count as a success.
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
        // Zero is expected with every form, even for stored data.
        EXPECT_EQ(archive.GetFileArchivedSize(a), 0u);
        // SetUp wrote the file moments ago, so two minutes either way leave room for a slow run.
        EXPECT_LE(std::llabs(archive.GetFileTime(a) - std::time(nullptr)), 120);
        EXPECT_EQ(archive.FindFile("A.TXT"), os::File7z::INVALID_INDEX);
        EXPECT_EQ(Name(archive, archive.FindFileRecursive("b.txt", a)), "b.txt");
    }
}

TEST_F(SevenZipArchives, DamagedDataIsNotReportedAsExtracted)
{
    // The plain header lies at the end of the file, out of reach of the damage. Open therefore
    // still succeeds, and the error has to show up during extraction.
    std::string path = Make("solid.7z", "-m0=LZMA -mhc=off");
    std::string bytes = ReadAll(path);
    // The packed streams follow the 32-byte signature header; damage the middle of them.
    for(size_t at = 40; at < 200; at++)
        bytes[at] ^= 0x5A;
    tmp.Put("bad.7z", bytes);
    os::File7z archive;
    ASSERT_TRUE(archive.Open((tmp / "bad.7z").c_str()));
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
    // The untouched copy must open, or the refusals below would prove nothing about the damage.
    EXPECT_TRUE(opens(good));
    // One byte short of the 32-byte signature header.
    EXPECT_FALSE(opens(good.substr(0, 31)));
    EXPECT_FALSE(opens(good.substr(0, good.size() - 1))); // header cut
    std::string bad_start = good;
    // The offset starts at byte 12, so this flips a bit in its third byte and moves it by 65536.
    bad_start[14] ^= 1; // next-header offset no longer matches its CRC
    EXPECT_FALSE(opens(bad_start));
    std::string bad_header = good;
    // Falls inside the header at the end of the file, whose CRC then no longer matches.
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
    // Large blocks are mapped outside the heap arena and counted in hblkhd alone, so a kept 24 MiB
    // buffer would be missed without it.
    return info.uordblks + info.hblkhd;
#endif
}
} // namespace

TEST_F(SevenZipArchives, AnEntryBehindALargeOneInASolidFolderKeepsLittleMemory)
{
    // 24 MiB, three times the 8 MiB that the check below allows to remain.
    const size_t prefix = 24u << 20;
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
    // Measured after Open, so the memory for the listing is not counted.
    uint64_t before = AllocatedBytes();
    bool ok = false;
    EXPECT_EQ(Extract(archive, "b.txt", &ok), "behind");
    EXPECT_TRUE(ok);
    EXPECT_LT(AllocatedBytes() - before, 8u << 20) << "the folder's prefix is kept after the extraction";
    // The entry before it still extracts: the folder is started again.
    std::string a(prefix, 'x');
    EXPECT_TRUE(archive.ExtractFile(0, a.data()));
    // The buffer was filled with 'x', so this holds only if the extraction wrote every byte.
    EXPECT_EQ(a.find_first_not_of('\0'), std::string::npos);
}

namespace
{
// The archive's variable-length numbers: leading one bits of the first byte count the bytes after.
void PutNumber(std::string& out, uint64_t v)
{
    // Each extra byte adds 7 bits of room, and the high bits that are left go into the first byte.
    // For 1000, extra is 1: the first byte is 0x80 | 3 = 0x83 and 0xE8 follows. With 8 extra bytes
    // the first is 0xFF and holds no value bits, which also avoids a shift by 64.
    int extra = 0;
    while(extra < 8 && v >= (1ull << (7 * (extra + 1))))
        extra++;
    uint8_t first = uint8_t(0xFF00 >> extra);
    if(extra < 8)
        first |= uint8_t(v >> (8 * extra));
    out += char(first);
    for(int i = 0; i < extra; i++)
        out += char(v >> (8 * i));
}

// Fixed width, lowest byte first: 1000 in 4 bytes is E8 03 00 00.
void PutLE(std::string& out, uint64_t v, int bytes)
{
    for(int i = 0; i < bytes; i++)
        out += char(v >> (8 * i));
}

// A 7z archive of one LZMA or LZMA2 folder whose coder properties and sizes are the caller's:
// the files take the folder's output one after another, the last one what is left.
std::string SevenZipArchive(const std::string& method, const std::string& properties,
                            const std::string& packed, uint64_t unpack_size,
                            const std::vector<uint64_t>& leading_sizes, const std::vector<std::string>& names)
{
    // Needs one name more than there are leading sizes. Literals with zero bytes inside are given
    // their length, because a std::string made from a plain literal stops at the first zero.
    std::string h = "\x01\x04\x06";
    PutNumber(h, 0);
    PutNumber(h, 1);
    h += '\x09';
    PutNumber(h, packed.size());
    h += std::string("\x00\x07\x0B\x01\x00\x01", 6);
    // The low bits give the length of the method id and 0x20 says that properties follow: 0x23 for
    // a 3-byte id, 0x21 for a 1-byte one.
    h += char(method.size() | 0x20);
    h += method;
    PutNumber(h, properties.size());
    h += properties;
    h += '\x0C';
    PutNumber(h, unpack_size);
    h += std::string("\x00\x08\x0D", 3);
    // The count includes the last file, but its size is not written. With a folder of 0xFFFFFFFF
    // bytes and one leading size of 6, 4294967289 bytes are left for it.
    PutNumber(h, leading_sizes.size() + 1);
    h += '\x09';
    for(uint64_t size : leading_sizes)
        PutNumber(h, size);
    h += std::string("\x00\x00\x05", 3);
    PutNumber(h, names.size());
    std::string utf16 = std::string(1, '\0');
    for(const std::string& name : names)
    {
        // Adding a zero byte to each char gives UTF-16 for ASCII names only.
        for(char c : name)
            utf16 += c, utf16 += '\0';
        utf16 += std::string(2, '\0');
    }
    h += '\x11';
    PutNumber(h, utf16.size());
    h += utf16 + std::string(2, '\0');

    std::string next;
    // The header's offset counts from the end of the 32-byte start, and only the packed data lies
    // between, so it equals the packed size. The CRC over these 20 bytes can be taken only once
    // all three fields are in place.
    PutLE(next, packed.size(), 8);
    PutLE(next, h.size(), 8);
    PutLE(next, ext::ipp::Crc32(h.data(), h.size(), 0), 4);
    std::string start = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    PutLE(start, ext::ipp::Crc32(next.data(), next.size(), 0), 4);
    return start + next + packed + h;
}

// Raw LZMA or LZMA2 data of the text, as xz writes it.
std::string Compress(lzma_vli filter_id, const std::string& text)
{
    // Raw data does not record its parameters, so the properties in the archive must fit them.
    // Preset 0 uses lc 3, lp 0, pb 2, which makes the property byte (2 * 5 + 0) * 9 + 3 = 0x5D.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    lzma_filter chain[2] = {{filter_id, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(text.size() + 1024, '\0');
    size_t written = 0;
    lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           reinterpret_cast<uint8_t*>(out.data()), &written, out.size());
    out.resize(written);
    return out;
}
} // namespace

TEST(SevenZipDictionary, IsCutToTheFolderAndRefusedAboveTheLimit)
{
    TempFolder tmp;
    const std::string text = "hello!";
    const std::string lzma = Compress(LZMA_FILTER_LZMA1, text), lzma2 = Compress(LZMA_FILTER_LZMA2, text);
    // lc 3, lp 0, pb 2 with a dictionary of 4 GiB - 1; for LZMA2 the property byte 40 says as much.
    const std::string lzma_props = std::string("\x5D\xFF\xFF\xFF\xFF", 5), lzma2_props = "\x28";
    struct Case
    {
        const char* what;
        std::string archive;
        bool extracts;
    } cases[] = {
        {"LZMA, huge dictionary, small folder",
         SevenZipArchive("\x03\x01\x01", lzma_props, lzma, text.size(), {}, {"small"}), true},
        {"LZMA2, huge dictionary, small folder",
         SevenZipArchive("\x21", lzma2_props, lzma2, text.size(), {}, {"small"}), true},
        // The folder claims 4 GiB behind the small entry: its dictionary stays 4 GiB.
        {"LZMA, huge dictionary, huge folder",
         SevenZipArchive("\x03\x01\x01", lzma_props, lzma, 0xFFFFFFFFull, {text.size()}, {"small", "rest"}),
         false},
        {"LZMA2, huge dictionary, huge folder",
         SevenZipArchive("\x21", lzma2_props, lzma2, 0xFFFFFFFFull, {text.size()}, {"small", "rest"}), false},
    };
    for(const Case& c : cases)
    {
        tmp.Put("case.7z", c.archive);
        os::File7z archive;
        // All four must open, the huge folders too: the limit is applied at extraction.
        ASSERT_TRUE(archive.Open((tmp / "case.7z").c_str())) << c.what;
        ASSERT_EQ(archive.GetFileSize(0), text.size()) << c.what;
        std::string out(text.size(), '\0');
        EXPECT_EQ(archive.ExtractFile(0, out.data()), c.extracts) << c.what;
        if(c.extracts)
        {
            EXPECT_EQ(out, text) << c.what;
        }
    }
}

TEST_F(SevenZipArchives, TheDictionaryLimitIsASetting)
{
    std::string path = Make("limit.7z", "-m0=LZMA:d=1m -mhc=off");
    os::File7z archive;
    // 16384 bytes. a.txt alone has 23,659, so cutting the 1 MiB dictionary to the folder's size
    // still leaves it above the limit.
    archive.SetDictionaryLimit(16 << 10); // below a.txt's folder
    ASSERT_TRUE(archive.Open(path.c_str()));
    bool ok = true;
    Extract(archive, "a.txt", &ok);
    EXPECT_FALSE(ok);
    // Raised on the open archive after a failed extraction: the new limit must take effect without
    // opening it again.
    archive.SetDictionaryLimit(os::File7z::DEFAULT_DICTIONARY_LIMIT);
    EXPECT_EQ(Extract(archive, "a.txt", &ok), text);
    EXPECT_TRUE(ok);
}
