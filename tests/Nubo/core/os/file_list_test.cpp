/*
 * Checks directory listings with name filters and flags, the sorting of a list, and the recursive
 * removal and copying of paths. The fixture fills one temporary folder with a small tree that
 * includes a hidden file and a sub-directory; a second folder takes the copies. Listed names are
 * relative to the listed folder and begin with a slash. The copy tests give source and target
 * different contents, so reading the target back shows which one survived. Flags are passed as
 * plain numbers, and the expected results beside them show what a bit changes.
 */
#include "Nubo/core/os/file_list.h"

#include <gtest/gtest.h>

#include "Nubo/core/os/file.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <set>

using os::File;
using os::FileList;
using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
std::vector<std::string> Names(const FileList& list)
{
    std::vector<std::string> names;
    for(uint32_t i = 0; i < list.GetCount(); i++)
        names.push_back(list.GetFilename(i).Begin());
    return names;
}

// The file system returns entries in no fixed order, so listings are compared as sets.
std::set<std::string> NameSet(const FileList& list)
{
    std::vector<std::string> names = Names(list);
    return {names.begin(), names.end()};
}

int64_t Modified(const std::string& path)
{
    int64_t t = 0;
    File::GetPathTime(path.c_str(), nullptr, nullptr, &t);
    return t;
}

class FileListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The upper-case ending shows that the filter "txt" ignores case.
        tmp.Put("a.TXT", "a");
        tmp.Put("b.png", "b");
        tmp.Put("skip.jpg", "s");
        tmp.Put("d/c.txt", "c");
        tmp.Put(".hidden", "h");
    }
    // Copies go to a separate folder, so that they never land inside the tree being copied.
    TempFolder tmp, out;
};
} // namespace

TEST_F(FileListTest, FilterAndFlags)
{
    FileList list;
    // Measured against 0x10, adding 0x02 drops the entry /d but still descends into it, and adding
    // 0x04 keeps directories only. Without 0x10 the listing stops at the top level. The filter
    // applies to files: /d is listed although its name matches neither ending.
    struct Case
    {
        uint32_t flags;
        std::set<std::string> names;
    } cases[] = {
        {0x10, {"/a.TXT", "/b.png", "/d", "/d/c.txt"}},
        {0x12, {"/a.TXT", "/b.png", "/d/c.txt"}},
        {0x14, {"/d"}},
        {0x00, {"/a.TXT", "/b.png", "/d"}},
    };
    for(const Case& c : cases)
    {
        // The same list is filled again for each case, so Populate has to discard the earlier
        // entries. The trailing slash must not alter the names.
        list.Populate((tmp.path + "/").c_str(), "txt|png", c.flags);
        EXPECT_EQ(NameSet(list), c.names) << c.flags;
    }
    // Breadth-first: the sub-directory's entry comes after every entry of the top.
    list.Populate(tmp.path.c_str(), "txt|png", 0x10);
    EXPECT_EQ(Names(list).back(), "/d/c.txt");
    rt::String full;
    list.GetFullpath(list.GetCount() - 1, full);
    EXPECT_EQ(std::string(full.Begin()), tmp / "d/c.txt");

    // The tree has six entries, counting d and .hidden; 0x08 leaves out the hidden one.
    EXPECT_EQ(list.Populate(tmp.path.c_str(), nullptr, 0x18), 5u);
    EXPECT_EQ(list.Populate(tmp.path.c_str(), nullptr, 0x10), 6u);
    out.Put("one/sub/x", "x");
    out.Put("one/sub/y", "y");
    EXPECT_EQ(list.Populate((out / "one").c_str(), "", 0x11), 2u);
    // An empty path lists nothing, rather than the current directory.
    EXPECT_EQ(list.Populate("", nullptr, 0x10), 0u);
    EXPECT_EQ(list.Populate((tmp / "missing").c_str(), nullptr, 0x10), 0u);
}

TEST_F(FileListTest, EndingsCompareTheLastSixteenCharacters)
{
    tmp.Put("e/0123456789abcdef.log", "x");
    FileList list;
    // The name has 20 characters, of which only the last 16, "456789abcdef.log", take part. A
    // filter of 20 characters can therefore not match, even when it equals the whole name.
    EXPECT_EQ(list.Populate((tmp / "e").c_str(), "0123456789abcdef.log", 0), 0u);
    EXPECT_EQ(list.Populate((tmp / "e").c_str(), "456789ABCDEF.LOG", 0), 1u);
}

TEST_F(FileListTest, SortByNameThenFilesFirst)
{
    FileList list;
    // The first pair is spelled out so that the element type can be deduced; the bare braces
    // follow it.
    for(auto [name, dir] :
        {std::pair{"/b", false}, {"/a/x", false}, {"/a", true}, {"/a", false}, {"/ab", false}})
        list.AddFile(name, dir);
    list.Sort();
    // '/' sorts before 'b', so /a/x comes ahead of /ab and a directory's content stays right
    // behind it. Of the two equal names the file comes first.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"/a", "/a", "/a/x", "/ab", "/b"}));
    EXPECT_FALSE(list.IsDirectory(0));
    EXPECT_TRUE(list.IsDirectory(1));
}

TEST_F(FileListTest, RemovePath)
{
    // A path that does not exist counts as removed.
    EXPECT_TRUE(File::RemovePath((tmp / "missing").c_str()));
    EXPECT_TRUE(File::RemovePath(""));
    // A hidden folder must go too, or the tree could not be removed.
    tmp.Put("tree/.git/x", "1");
    tmp.Put("tree/deep/er/y", "2");
    EXPECT_TRUE(File::RemovePath((tmp / "tree/").c_str()));
    EXPECT_FALSE(File::IsExist((tmp / "tree").c_str()));
    EXPECT_TRUE(File::RemovePath((tmp / "a.TXT").c_str()));
    EXPECT_FALSE(File::IsExist((tmp / "a.TXT").c_str()));
}

TEST_F(FileListTest, CopyFileFlags)
{
    std::string src = tmp.Put("src", "source"), dst = tmp / "dst";
    ASSERT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), 0));
    EXPECT_EQ(ReadAll(dst), "source");
    // The copy takes over the modification time, which the update flag below relies on.
    EXPECT_EQ(Modified(dst), Modified(src));

    tmp.Put("dst", "edited");
    // Writing stamped the present time, so the source's time is set again. "edited" and "source"
    // both have six bytes, which leaves nothing but the content to tell them apart.
    File::SetPathTime(dst.c_str(), Modified(src), Modified(src));
    EXPECT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), 0));
    EXPECT_EQ(ReadAll(dst), "edited");
    // Same size and time: an update leaves it.
    EXPECT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), 0x02));
    EXPECT_EQ(ReadAll(dst), "edited");
    // 0x08 overwrites even when size and time agree.
    EXPECT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), 0x08));
    EXPECT_EQ(ReadAll(dst), "source");
    File::SetPathTime(dst.c_str(), 1000, 1000);
    tmp.Put("dst", "stale!");
    // "stale!" has six bytes as well, so the older time alone must trigger the update.
    File::SetPathTime(dst.c_str(), 1000, 1000);
    EXPECT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), 0x02));
    EXPECT_EQ(ReadAll(dst), "source");

    // The missing parent folders are not created for the target.
    EXPECT_FALSE(File::CopyPath((tmp / "no/folder/f").c_str(), src.c_str(), 0));
    EXPECT_FALSE(File::CopyPath(dst.c_str(), (tmp / "missing").c_str(), 0));
}

TEST_F(FileListTest, CopyFileOntoDirectoryReplacesItOnlyWhenAsked)
{
    std::string src = tmp.Put("src", "source");
    struct Case
    {
        uint32_t flags;
        bool replaced;
    } cases[] = {{0, false}, {0x04, false}, {0x01, true}, {0x02, true}, {0x08, true}};
    for(const Case& c : cases)
    {
        std::string dst = out / "dir";
        out.Put("dir/keep/me", "tree");
        // Leaving the directory alone also counts as success, so the return value does not tell
        // whether anything was copied.
        EXPECT_TRUE(File::CopyPath(dst.c_str(), src.c_str(), c.flags)) << c.flags;
        EXPECT_EQ(File::IsFile(dst.c_str()), c.replaced) << c.flags;
        // A replaced target is read as a file itself; otherwise the file within the old directory
        // must be intact.
        EXPECT_EQ(ReadAll(dst + (c.replaced ? "" : "/keep/me")), c.replaced ? "source" : "tree") << c.flags;
        File::RemovePath(dst.c_str());
    }
}

TEST_F(FileListTest, CopyTreeMirrorAndHidden)
{
    std::string dst = out / "copy";
    out.Put("copy/extra", "x");
    out.Put("copy/.extra_hidden", "x");
    // 0x05 joins 0x01, which removes what the source lacks, with 0x04, which passes over hidden
    // files on both sides: .hidden is not copied and .extra_hidden is not removed.
    ASSERT_TRUE(File::CopyPath(dst.c_str(), tmp.path.c_str(), 0x05));
    EXPECT_EQ(ReadAll(dst + "/d/c.txt"), "c");
    EXPECT_FALSE(File::IsExist((dst + "/.hidden").c_str()));
    EXPECT_FALSE(File::IsExist((dst + "/extra").c_str()));
    EXPECT_TRUE(File::IsExist((dst + "/.extra_hidden").c_str()));

    std::string mirror = out / "mirror";
    out.Put("mirror/gone/old", "o");
    ASSERT_TRUE(File::CopyPath(mirror.c_str(), (tmp / "d").c_str(), 0x01));
    EXPECT_FALSE(File::IsExist((mirror + "/gone").c_str()));
    EXPECT_EQ(ReadAll(mirror + "/c.txt"), "c");
}

TEST_F(FileListTest, CopyTreeOntoFileReplacesIt)
{
    std::string dst = out.Put("plain", "file");
    // Unlike a file copied onto a directory, this replaces the target even without flags.
    ASSERT_TRUE(File::CopyPath(dst.c_str(), (tmp / "d").c_str(), 0));
    EXPECT_TRUE(File::IsDirectory(dst.c_str()));
    EXPECT_EQ(ReadAll(dst + "/c.txt"), "c");
}
