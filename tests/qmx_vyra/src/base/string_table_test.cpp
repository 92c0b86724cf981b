/*
 * Exercises the string table, which reads strings by index from a packed .compact file, either in
 * memory or through an unpacked .runtime copy on disk. The tests build an image with
 * StringTableImage, mostly pack it with Compact, put it into temporary resource folders and read
 * it back through Init and then Load. Init sets the name and the mode, so it has to come first.
 * While both files exist, the runtime copy counts as current only if its modification time equals
 * that of the compact file. Missing, stale and damaged files are checked by the answers and by the
 * warnings captured in the log.
 */
#include "qmx_vyra/src/base/string_table.h"
#include "tests/qmx_vyra/src/base/compact_fixture.h"
#include "tests/support/log_capture.h"

#include "Nubo/core/os/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using testing_support::Compact;
using testing_support::Le32;
using testing_support::ResourceFolders;
using testing_support::StringTableImage;

// The last text has 127 characters, the longest an entry may be: CorruptedImagesAreRefused shows a
// length byte of 128 being turned down. The empty text checks that a zero length is not taken for
// a failure.
const std::vector<std::string> TEXTS = {"Andorra", "", "Dubai", "Kabul", std::string(127, 'x')};

// An empty entry and a failed Load both come back as "", so a caller that must tell them apart
// passes ok to get Load's own answer.
std::string Read(osn::StringTable& table, uint32_t i, bool* ok = nullptr)
{
    rt::String out;
    bool loaded = table.Load(i, out);
    if(ok)
        *ok = loaded;
    return std::string(out.Begin(), out.GetLength());
}

// In whole seconds. A path that does not exist leaves the zeroed struct as it was and gives 0.
int64_t ModifiedTime(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

// The whole line has to match. The level is a value under a mask and is compared for equality,
// while console and file are separate flags that must both be set.
bool Logged(const testing_support::LogCapture& log, const std::string& text)
{
    for(auto& line : log.lines)
        if(line.text == text && (line.type & os::LOG_LEVEL_MASK) == os::LOG_WARNING &&
           (line.type & os::LOG_CONSOLE) && (line.type & os::LOG_FILE))
            return true;
    return false;
}
} // namespace

TEST(StringTable, BothModesReadEveryEntry)
{
    for(bool in_memory : {true, false})
    {
        ResourceFolders folders;
        std::string compact = folders.PutCompact("names.compact", Compact(StringTableImage(TEXTS)));
        osn::StringTable table;
        // File mode answers whether the runtime copy exists; it is made at the first Load.
        EXPECT_EQ(table.Init("/names", in_memory), in_memory);
        for(uint32_t i = 0; i < TEXTS.size(); i++)
        {
            bool ok = false;
            EXPECT_EQ(Read(table, i, &ok), TEXTS[i]) << in_memory << " " << i;
            EXPECT_TRUE(ok);
        }
        // Starts as true so that the false below has to come from Load. The index asked for is 5,
        // one past the last entry.
        bool ok = true;
        EXPECT_EQ(Read(table, uint32_t(TEXTS.size()), &ok), "");
        EXPECT_FALSE(ok);
        // Only file mode keeps the unpacked image, stamped with the compact file's time.
        std::string runtime = folders.Runtime("names.runtime");
        EXPECT_EQ(os::File::IsExist(runtime.c_str()), !in_memory);
        if(!in_memory)
        {
            EXPECT_EQ(ModifiedTime(runtime), ModifiedTime(compact));
        }
    }
}

// The entries are raw UTF-16 bytes with their lengths spelled out, because the zero high byte of
// "a" would otherwise end the literal. U+041C is stored as 1C 04, so the three letters take 6
// bytes, and "a" shrinks from 2 bytes to 1 in UTF-8.
TEST(StringTable, Utf16EntriesComeOutAsUtf8)
{
    // "Мир" and "a" in UTF-16 little-endian.
    std::vector<std::string> units = {std::string("\x1c\x04\x38\x04\x40\x04", 6), std::string("a\0", 2)};
    for(bool in_memory : {true, false})
    {
        ResourceFolders folders;
        folders.PutCompact("u.compact", Compact(StringTableImage(units, true)));
        osn::StringTable table;
        table.Init("/u", in_memory);
        EXPECT_EQ(Read(table, 0), "Мир") << in_memory;
        EXPECT_EQ(Read(table, 1), "a") << in_memory;
    }
}

// The two files hold different texts, so the text that comes out tells which of them was read.
TEST(StringTable, ARuntimeCopyIsUsedWhileItsTimeMatches)
{
    ResourceFolders folders;
    std::string compact = folders.PutCompact("t.compact", Compact(StringTableImage({"compact"})));
    std::string runtime = folders.Runtime("t.runtime");
    os::File::SaveBinary(runtime.c_str(), StringTableImage({"runtime"}));
    int64_t t = ModifiedTime(compact);
    // Equal times are enough to make the copy current, although its contents differ from the
    // compact file.
    os::File::SetPathTime(runtime.c_str(), t, t);
    {
        osn::StringTable table;
        EXPECT_TRUE(table.Init("/t", true));
        EXPECT_EQ(Read(table, 0), "runtime");
    }
    // A copy of another time is stale: deleted, logged, and the compact file read again.
    os::File::SetPathTime(runtime.c_str(), t - 100, t - 100);
    // Capturing starts only now, so the warning found below belongs to the second table.
    testing_support::LogCapture log;
    osn::StringTable table;
    // In file mode the answer only says that a runtime copy exists, so a stale one still gives
    // true.
    EXPECT_TRUE(table.Init("/t", false));
    EXPECT_EQ(Read(table, 0), "compact");
    EXPECT_TRUE(Logged(log, "[OSN]: Runtime String table with invalid FileTime " + runtime));
    // The copy made anew carries the compact file's time t, not the t - 100 of the deleted one, so
    // the next table will accept it.
    EXPECT_EQ(ModifiedTime(runtime), t);
    // Without its compact file the runtime copy stands alone.
    std::remove(compact.c_str());
    // The text is now "compact" where the copy once held "runtime", which shows that the previous
    // Load really rewrote the file.
    osn::StringTable alone;
    EXPECT_TRUE(alone.Init("/t", true));
    EXPECT_EQ(Read(alone, 0), "compact");
}

TEST(StringTable, MissingTableEmptiesItsName)
{
    ResourceFolders folders;
    testing_support::LogCapture log;
    osn::StringTable table;
    EXPECT_FALSE(table.Init("/absent", true));
    EXPECT_TRUE(Logged(log, "[OSN]: String table is missing " + folders.folder.path + "/absent.compact"));
    // The name is gone: later loads answer false at once, even once the file appears.
    folders.PutCompact("absent.compact", Compact(StringTableImage({"late"})));
    // The file exists by now, so a false here means that Load does not look for the name again.
    // Only the new Init below does.
    bool ok = true;
    Read(table, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(table.Init("/absent", true));
    EXPECT_EQ(Read(table, 0), "late");
}

TEST(StringTable, CorruptedImagesAreRefused)
{
    std::string good = StringTableImage({"ab", "cd"});
    std::string long_length = good;
    // An image starts with one byte and a four-byte count, so index 5 is the length byte of the
    // first entry. 128 is one more than the longest length allowed.
    long_length[5] = char(128);
    // The cases damage either layer of the format. Outside, a compact file is a four-byte unpacked
    // length and then an LZMA stream, so declaring good.size() + 50 makes the stream end too
    // early. Inside, the image holds its header and then entries of a length byte and text; a
    // count of 100 cannot fit into an image of 7 bytes.
    struct Case
    {
        const char* what;
        std::string compact; // the compact file's bytes
    } cases[] = {
        {"length byte 128", Compact(long_length)},
        {"entry past the end", Compact(good.substr(0, good.size() - 1))},
        {"count beyond half the size", Compact(std::string(1, '\0') + Le32(100) +
                                               "\x01"
                                               "a")},
        {"image shorter than its header", Compact("\0\1\0")},
        {"compact file of 8 bytes", Le32(8) + std::string("\x5d\0\0\x08", 4)},
        {"damaged stream", Le32(uint32_t(good.size())) + std::string("\x5d\0\0\x08\0\x01\x02\x03", 8)},
        {"stream shorter than its length",
         Le32(uint32_t(good.size()) + 50) + testing_support::LiblzmaRaw(good)},
    };
    for(auto& c : cases)
        for(bool in_memory : {true, false})
        {
            ResourceFolders folders;
            std::string compact = folders.PutCompact("bad.compact", c.compact);
            testing_support::LogCapture log;
            osn::StringTable table;
            rt::String out;
            // The answer is not checked because it depends on the mode: without a runtime copy,
            // file mode answers false for a good table too.
            table.Init("/bad", in_memory);
            EXPECT_FALSE(table.Load(0, out)) << c.what << " " << in_memory;
            // Either file may be named in the warning, but its full path has to be there.
            EXPECT_TRUE(Logged(log, "[OSN]: String table is corrupted " + compact) ||
                        Logged(log, "[OSN]: String table is corrupted " + folders.Runtime("bad.runtime")))
                << c.what;
            // A second try must not succeed on something the failed one left behind.
            EXPECT_FALSE(table.Load(0, out)) << c.what;
        }
    // A zero length is a valid empty entry.
    ResourceFolders folders;
    folders.PutCompact("z.compact", Compact(StringTableImage({"", "x"})));
    osn::StringTable table;
    EXPECT_TRUE(table.Init("/z", true));
    EXPECT_EQ(Read(table, 0), "");
    EXPECT_EQ(Read(table, 1), "x");
}

TEST(StringTable, GetFindAndLowerbound)
{
    ResourceFolders folders;
    folders.PutCompact("s.compact", Compact(StringTableImage({"apple", "banana", "cherry", "date"})));
    osn::StringTable table;
    ASSERT_TRUE(table.Init("/s", true));
    EXPECT_EQ(table.Get(1), "banana");
    // Index 4 is one past the end. Get has no separate failure answer and gives an empty text.
    EXPECT_EQ(table.Get(4), "");
    EXPECT_EQ(table.Find("cherry"), 2u);
    EXPECT_EQ(table.Find("fig"), osn::StringTable::NOT_FOUND);
    // A text that is in the table gives its own index. One that sorts after the last entry gives
    // the count, so "zebra" gives 4, which is no valid index.
    struct Case
    {
        const char* text;
        uint32_t index;
    } cases[] = {{"apple", 0}, {"banana", 1}, {"cherry", 2}, {"date", 3},
                 {"b", 1},     {"c", 2},      {"zebra", 4},  {"a", 1}};
    for(auto& c : cases)
        EXPECT_EQ(table.Lowerbound(c.text), c.index) << c.text;
}
