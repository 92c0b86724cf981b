/*
 * Checks a reader that hands out a file's lines, or blocks of a fixed size, through a window that
 * moves over the file. The tests write files smaller and larger than that window and compare what
 * comes back with the text they were built from. Lines copies each line before it asks for the
 * next, because a reference need not outlast a move of the window.
 */
#include "Nubo/core/os/file_read_line.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

using os::FileReadLine;
using testing_support::TempFolder;

namespace
{
std::vector<std::string> Lines(const std::string& path, char quote)
{
    FileReadLine reader;
    EXPECT_TRUE(reader.Open(path.c_str()));
    std::vector<std::string> lines;
    rt::String_Ref line;
    while(reader.GetNextLineWithQuote(line, quote))
        lines.emplace_back(line.Begin(), line.GetLength());
    return lines;
}
} // namespace

TEST(FileReadLine, LinesQuotesAndSignature)
{
    TempFolder tmp;
    // Line ends of both kinds are stripped and empty lines skipped. With a quote character set, a
    // newline between two quotes belongs to the line; 0 turns this off. A UTF-8 signature is not
    // part of the first line.
    struct Case
    {
        std::string content;
        char quote;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\n\r\nb", 0, {"a", "b"}},
        {"x \"open\nclose\" y\nz\n", '"', {"x \"open\nclose\" y", "z"}},
        {"x \"open\nclose\" y\nz\n", 0, {"x \"open", "close\" y", "z"}},
        {"\xEF\xBB\xBF"
         "first\nsecond",
         0,
         {"first", "second"}},
        {"\n\n", 0, {}},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Lines(tmp.Put("f", c.content), c.quote), c.lines) << c.content;

    FileReadLine reader;
    EXPECT_FALSE(reader.Open((tmp / "missing").c_str()));
    rt::String_Ref line;
    EXPECT_FALSE(reader.GetNextLineWithQuote(line));
}

TEST(FileReadLine, LongLinesComeWhole)
{
    TempFolder tmp;
    // Lines around and far beyond the window's 256 KiB, and many short ones moving the window.
    std::vector<std::string> expected;
    std::string content;
    for(size_t len : {10u, 200000u, 300000u, 5u, 1000000u, 7u})
    {
        // Each long line repeats its own letter, 'a' for the first and 'b' for the second, so
        // mixed-up lines would not compare equal.
        expected.push_back(std::string(len, char('a' + expected.size())));
        content += expected.back() + "\r\n";
    }
    for(int i = 0; i < 30000; i++)
    {
        expected.push_back("line " + std::to_string(i));
        content += expected.back() + "\n";
    }
    // The last line is longer than the window and has no newline after it.
    expected.push_back(std::string(400000, 'q'));
    content += expected.back();
    EXPECT_EQ(Lines(tmp.Put("long", content), 0), expected);
}

TEST(FileReadLine, QuotedLineAcrossTheWindowEnd)
{
    TempFolder tmp;
    // The closing quote comes some 300,000 bytes after the opening one, so the open quote has to
    // be remembered beyond the window's 262,144 bytes.
    std::string joined = "\"" + std::string(300000, 'x') + "\n" + std::string(10, 'y') + "\"";
    EXPECT_EQ(Lines(tmp.Put("q", joined + "\nlast"), '"'), (std::vector<std::string>{joined, "last"}));
}

TEST(FileReadLine, ReadBlock)
{
    TempFolder tmp;
    std::string content;
    // Beyond the window, so the blocks move it.
    for(int i = 0; i < 600000; i++)
        content += char('0' + i % 10);
    FileReadLine reader;
    ASSERT_TRUE(reader.Open(tmp.Put("blocks", content).c_str()));
    const char* block = nullptr;
    std::string read;
    // The count only keeps a reader that never stops from looping forever; 600000 / 7 gives 85714
    // blocks.
    for(int i = 0; i < 200000 && reader.ReadBlock(block, 7); i++)
        read.append(block, 7);
    EXPECT_EQ(read, content.substr(0, read.size()));
    // 85714 * 7 = 599998: the last two bytes do not fill a block and are not delivered.
    EXPECT_EQ(read.size(), content.size() / 7 * 7);

    FileReadLine small;
    ASSERT_TRUE(small.Open(tmp.Put("tiny", "abc").c_str()));
    block = nullptr;
    EXPECT_FALSE(small.ReadBlock(block, 4));
}

TEST(FileReadLine, ALineFromBeforeReopenStartsAtTheTop)
{
    TempFolder tmp;
    FileReadLine reader;
    ASSERT_TRUE(reader.Open(tmp.Put("one", "first line of one\nsecond").c_str()));
    rt::String_Ref line;
    ASSERT_TRUE(reader.GetNextLineWithQuote(line));
    // Reopened without a Close and with 18 bytes consumed, while the new file has only 3. The old
    // position and the old line must not influence where reading starts.
    ASSERT_TRUE(reader.Open(tmp.Put("two", "x\ny").c_str()));
    ASSERT_TRUE(reader.GetNextLineWithQuote(line));
    EXPECT_EQ(std::string(line.Begin(), line.GetLength()), "x");
}
