/*
 * Tests os::FileGzip on output of the gzip tool, on variants with other optional header fields,
 * and on files that must be refused. Open has to reject a malformed header, while damage in the
 * trailer is left for ExtractFile to report. Handmade builds the variants by putting a new flag
 * byte and new fields in front of the tool's own compressed data.
 */
#include "Nubo/core/os/archive/file_gzip.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
std::string Content()
{
    std::string s;
    // 7919 and 1000 share no factor, so the numbers run through all 1000 values before the text
    // repeats once.
    for(int i = 0; i < 2000; i++)
        s += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return s;
}

std::string Extract(os::FileGzip& gz, bool* ok)
{
    std::string data(gz.GetFileSize(), '\0');
    *ok = gz.ExtractFile(data.data());
    return data;
}

// A gzip file of the content with the given flag byte and the fields between header and data.
std::string Handmade(const std::string& gzip_tool_output, uint8_t flags, const std::string& fields)
{
    // The tool wrote a name (flag 0x08); keep its deflate data and trailer only.
    size_t data = gzip_tool_output.find('\0', 10) + 1;
    // The name starts right after the 10-byte header. "notes.txt" and its zero byte fill bytes 10
    // to 19, so the data kept here starts at byte 20.
    std::string out = gzip_tool_output.substr(0, 10);
    out[3] = char(flags);
    return out + fields + gzip_tool_output.substr(data);
}
} // namespace

TEST(FileGzip, FilesFromTheGzipToolExtractAndCheck)
{
    TempFolder tmp;
    std::string content = Content();
    tmp.Put("notes.txt", content);
    ASSERT_EQ(std::system(("gzip -k " + tmp / "notes.txt").c_str()), 0);
    std::string gz_path = tmp / "notes.txt.gz";

    os::FileGzip gz;
    ASSERT_TRUE(gz.Open(gz_path.c_str()));
    EXPECT_EQ(std::string(gz.GetFileName().Begin(), gz.GetFileName().GetLength()), "notes.txt");
    EXPECT_EQ(gz.GetFileSize(), content.size());
    bool ok = false;
    EXPECT_EQ(Extract(gz, &ok), content);
    EXPECT_TRUE(ok);

    std::string bytes = ReadAll(gz_path);
    // The extra field begins with its length in two bytes, low byte first. The header CRC bytes
    // are fixed and not computed, and that form must still extract.
    struct
    {
        const char* what;
        uint8_t flags;
        std::string fields;
    } forms[] = {
        {"no name", 0, ""},
        {"4-byte extra field", 0x04, std::string("\x04\0abcd", 6)},
        {"comment and header CRC", 0x12, std::string("a comment\0\x12\x34", 12)},
    };
    for(auto& f : forms)
    {
        tmp.Put("form.gz", Handmade(bytes, f.flags, f.fields));
        ASSERT_TRUE(gz.Open((tmp / "form.gz").c_str())) << f.what;
        // The same object had "notes.txt" open before, so the old name must not remain.
        EXPECT_TRUE(gz.GetFileName().IsEmpty()) << f.what;
        EXPECT_EQ(Extract(gz, &ok), content) << f.what;
        EXPECT_TRUE(ok) << f.what;
    }

    // A damaged trailer CRC or size is found.
    for(size_t from_end : {8, 4})
    {
        std::string damaged = bytes;
        damaged[damaged.size() - from_end] ^= 1;
        tmp.Put("damaged.gz", damaged);
        ASSERT_TRUE(gz.Open((tmp / "damaged.gz").c_str()));
        Extract(gz, &ok);
        EXPECT_FALSE(ok) << from_end;
    }
}

TEST(FileGzip, RefusesWhatIsNotOneOfOurs)
{
    TempFolder tmp;
    const std::string header("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10);
    std::string bad_method = header + std::string(20, '\0');
    bad_method[2] = 7;
    // Except for the one cut short, each case has 30 bytes or more, enough for header and trailer,
    // so its length alone is no reason to refuse it.
    const std::string cases[] = {
        bad_method,
        header.substr(0, 8),                                                     // shorter than its header
        std::string("PK\3\4") + std::string(30, '\0'),                           // not gzip
        header.substr(0, 3) + "\x08" + header.substr(4) + std::string(600, 'n'), // name runs past 512 bytes
        header.substr(0, 3) + "\x04" + header.substr(4) + std::string("\xFF\xFF", 2) +
            std::string(20, '\0'), // extra field past the end
    };
    os::FileGzip gz;
    int n = 0;
    for(const std::string& bytes : cases)
    {
        tmp.Put("case.gz", bytes);
        EXPECT_FALSE(gz.Open((tmp / "case.gz").c_str())) << n++;
    }
}
