/*
 * Exercises opening, locking, reading, writing and time stamps of files, along with operations on
 * paths, against the real file system. The fixture gives each test its own temporary folder; a
 * test typically puts files there, acts through File and reads the result back with ReadAll. Some
 * tests change the current directory or HOME, which belong to the whole process, and restore them
 * before they end, so they must not share a process with other tests running at the same time. The
 * last test also writes to /dev/shm and removes its file by itself.
 */
#include "Nubo/core/os/file.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using os::File;
using testing_support::ReadAll;
using testing_support::TempFolder;
using testing_support::Text;

namespace
{
std::string Resolved(const char* path)
{
    rt::String out;
    File::ResolveRelativePath(path, out);
    return Text(out);
}

class FileTest : public ::testing::Test
{
protected:
    TempFolder tmp;
};
} // namespace

TEST_F(FileTest, OpenModes)
{
    File f;
    // Reading needs an existing file, whereas Normal_ReadWrite below creates it.
    EXPECT_FALSE(f.Open((tmp / "missing").c_str(), File::Normal_Read));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open((tmp / "created").c_str(), File::Normal_ReadWrite));
    EXPECT_EQ(Text(f.GetFilename()), tmp / "created");
    EXPECT_EQ(f.Write("hello", 5), 5u);
    f.Flush();
    EXPECT_EQ(f.GetLength(), 5u);
    f.SeekToBegin();
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 5u);
    // Eight bytes were asked for and five came; a short read sets the error state although its
    // data is valid.
    EXPECT_TRUE(f.HasError());
    EXPECT_EQ(std::string(buf), "hello");
    EXPECT_EQ(f.Seek(-2, File::Seek_End), 3);
    EXPECT_TRUE(f.Truncate(2));
    EXPECT_EQ(f.GetLength(), 2u);
    f.Close();
    // The last argument has the missing parent folders created.
    EXPECT_TRUE(f.Open((tmp / "deep/er/file").c_str(), File::Normal_Write, true));
}

TEST_F(FileTest, LockIsExclusiveBetweenOpens)
{
    std::string path = tmp.Put("locked", "x");
    // Two opens of one file within one process must exclude each other. Classic fcntl record locks
    // belong to the process and would let both through, so the lock has to belong to the open
    // file.
    File a(path.c_str()), b(path.c_str());
    ASSERT_TRUE(a.Lock(true));
    EXPECT_FALSE(b.Lock(true));
    // Closing gives up the lock, so b can take it without an explicit unlock.
    a.Close();
    EXPECT_TRUE(b.Lock(true));
}

TEST_F(FileTest, LoadTextSignatures)
{
    // FF FE marks little-endian UTF-16, which is converted to UTF-8: the unit 00E9 becomes C3 A9.
    // An odd byte at the end is dropped, so the 5-byte case gives just "h". The UTF-8 signature is
    // removed, while text behind FE FF is returned unchanged with its mark. Lengths are given
    // where the bytes contain zeros, which would otherwise end the string early.
    struct Case
    {
        std::string bytes, text;
    } cases[] = {
        {std::string("\xFF\xFEh\0\xE9\0l\0l\0o\0", 12), "h\xC3\xA9llo"},
        {std::string("\xFF\xFEh\0i", 5), "h"},
        {"\xEF\xBB\xBFtext", "text"},
        {"ab", "ab"},
        {"\xFE\xFFxy", "\xFE\xFFxy"},
        {"plain", "plain"},
    };
    for(const Case& c : cases)
    {
        rt::String out;
        ASSERT_TRUE(File::LoadText(tmp.Put("t", c.bytes).c_str(), out));
        EXPECT_EQ(Text(out), c.text);
    }
    rt::String out;
    EXPECT_FALSE(File::LoadText((tmp / "none").c_str(), out));
}

TEST_F(FileTest, LoadBinaryAge)
{
    std::string path = tmp.Put("b", std::string("\0\1\2", 3));
    rt::String out;
    // The last argument limits the file's age in seconds: 0 refuses even a new file and 0xFFFFFFFF
    // accepts this one.
    EXPECT_FALSE(File::LoadBinary(path.c_str(), out, 0));
    ASSERT_TRUE(File::LoadBinary(path.c_str(), out, 0xFFFFFFFF));
    EXPECT_EQ(Text(out), std::string("\0\1\2", 3));

    // Stamped ahead of the present, as a file written within the current second can be.
    timespec ahead[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    // UTIME_OMIT leaves the access time alone; the modification time moves 100 seconds into the
    // future.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
    EXPECT_FALSE(File::LoadBinary(path.c_str(), out, 0)) << "no file passes a limit of 0";
    // The age is about -100 here. Taken as an unsigned number it would be huge and exceed the
    // limit of 50.
    EXPECT_TRUE(File::LoadBinary(path.c_str(), out, 50));
}

TEST_F(FileTest, SaveTextSignatureAndAppend)
{
    std::string path = tmp / "sub/s.txt";
    // The folder sub does not exist yet and is created on the way.
    ASSERT_TRUE(File::SaveText(path.c_str(), "one", true, true));
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFone");
    // The same call again appends, and no second signature ends up in the middle of the text.
    ASSERT_TRUE(File::SaveText(path.c_str(), "two", true, true));
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFonetwo");
    ASSERT_TRUE(File::SaveText(path.c_str(), "new", false, false));
    EXPECT_EQ(ReadAll(path), "new");
    // The length is explicit because the data starts with a zero byte.
    ASSERT_TRUE(File::SaveBinary((tmp / "bin").c_str(), rt::String_Ref("\0z", 2)));
    EXPECT_EQ(ReadAll(tmp / "bin"), std::string("\0z", 2));
    // An empty text (whose buffer is null) empties the file.
    ASSERT_TRUE(File::SaveText(path.c_str(), rt::String(), false, false));
    EXPECT_EQ(ReadAll(path), "");
}

TEST_F(FileTest, CreateDirectories)
{
    os::CurrentDirectoryScope here(tmp.path.c_str());
    // With true the last part is taken as a file name, so only the folders before it are made.
    EXPECT_TRUE(File::CreateDirectories("a/b/c/file.txt", true));
    EXPECT_TRUE(File::IsDirectory("a/b/c"));
    EXPECT_FALSE(File::IsExist("a/b/c/file.txt"));
    // A bare file name has no folder to create, which counts as success.
    EXPECT_TRUE(File::CreateDirectories("x", true));
    EXPECT_FALSE(File::IsExist("x"));
    // A backslash separates folders just as a slash does.
    EXPECT_TRUE(File::CreateDirectories("p\\q/r", false));
    EXPECT_TRUE(File::IsDirectory("p/q/r"));
    EXPECT_FALSE(File::CreateDirectories("", false));
}

TEST_F(FileTest, ResolveRelativePath)
{
    // None of these parts exists, so the path is worked out from its text: q/.. cancels out, the
    // single dot goes and the final slash stays.
    std::string missing = tmp / "q/../r/./s/";
    EXPECT_EQ(Resolved(missing.c_str()), tmp / "r/s/");
    EXPECT_EQ(Resolved((tmp / "a\\..\\b").c_str()), tmp / "b");
    // Quotes are ordinary characters in names.
    EXPECT_EQ(Resolved((tmp / "it's/\"x\"/y").c_str()), tmp / "it's/\"x\"/y");
    // Going up from the root stays at the root.
    EXPECT_EQ(Resolved("/../.."), "/");

    std::string target = tmp.Put("real", "r");
    ASSERT_EQ(symlink(target.c_str(), (tmp / "link").c_str()), 0);
    // For an existing path symbolic links are followed too.
    EXPECT_EQ(Resolved((tmp / "link").c_str()), target);

    {
        os::CurrentDirectoryScope here(tmp.path.c_str());
        EXPECT_EQ(Resolved("new/./file"), tmp / "new/file");
        rt::String current;
        File::GetCurrentDirectory(current);
        EXPECT_EQ(Text(current), tmp.path);
    }

    rt::String same((tmp / "x/../y").c_str());
    // The input lies in the output's own buffer, so the output must not be overwritten before the
    // input has been used.
    File::ResolveRelativePath(same.Begin(), same);
    EXPECT_EQ(Text(same), tmp / "y");

    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", tmp.path.c_str(), 1);
    EXPECT_EQ(Resolved("~/real"), target);
    unsetenv("HOME");
    // Without HOME there is nothing to put in place of the tilde, and it stays as it is.
    EXPECT_EQ(Resolved("~"), "~");
    if(!home.empty())
        setenv("HOME", home.c_str(), 1);
}

TEST_F(FileTest, ProbeAvailableFilename)
{
    std::string photo = tmp.Put("photo.jpg", "p");
    rt::String out;
    ASSERT_TRUE(File::ProbeAvailableFilename(photo.c_str(), out));
    // The number goes in front of the extension.
    EXPECT_EQ(Text(out), tmp / "photo_(1).jpg");
    tmp.Put("photo_(1).jpg", "1");
    tmp.Put("photo_(2).jpg", "2");
    // With 1 and 2 taken, the search arrives at 3.
    ASSERT_TRUE(File::ProbeAvailableFilename(photo.c_str(), out));
    EXPECT_EQ(Text(out), tmp / "photo_(3).jpg");

    // The dot belongs to the folder's name, so it must not be mistaken for the start of an
    // extension.
    std::string bare = tmp.Put("dir.d/noext", "n");
    ASSERT_TRUE(File::ProbeAvailableFilename(bare.c_str(), out));
    EXPECT_EQ(Text(out), tmp / "dir.d/noext_(1)");

    // A path that does not exist returns false but is still handed back unchanged in out.
    EXPECT_FALSE(File::ProbeAvailableFilename((tmp / "gone.txt").c_str(), out));
    EXPECT_EQ(Text(out), tmp / "gone.txt");
}

TEST_F(FileTest, RemoveWipesOnlyRegularFiles)
{
    std::string data = tmp.Put("data", "secret");
    // A hard link shares the file's data, so the twin still shows what happened to the content
    // after the name is gone: six zero bytes.
    ASSERT_EQ(link(data.c_str(), (tmp / "twin").c_str()), 0);
    EXPECT_TRUE(File::Remove(data.c_str(), true));
    EXPECT_FALSE(File::IsExist(data.c_str()));
    EXPECT_EQ(ReadAll(tmp / "twin"), std::string(6, '\0'));

    std::string kept = tmp.Put("kept", "keep me");
    // Wiping through the link would destroy the file it points to; only the link itself may go.
    ASSERT_EQ(symlink(kept.c_str(), (tmp / "sym").c_str()), 0);
    EXPECT_TRUE(File::Remove((tmp / "sym").c_str(), true));
    EXPECT_EQ(ReadAll(kept), "keep me");

    // With wiping on, a missing file counts as removed as long as its folder exists, and none may
    // be left behind by the attempt. With wiping off, a missing file is a failure.
    EXPECT_TRUE(File::Remove((tmp / "missing").c_str(), true));
    EXPECT_FALSE(File::IsExist((tmp / "missing").c_str()));
    EXPECT_FALSE(File::Remove((tmp / "no-folder/missing").c_str(), true));
    EXPECT_FALSE(File::Remove((tmp / "missing").c_str(), false));
}

TEST_F(FileTest, MoveFile)
{
    std::string from = tmp.Put("from", "new"), to = tmp.Put("to", "old");
    // Without permission to overwrite, both files must remain as they were.
    EXPECT_FALSE(File::MoveFile(from.c_str(), to.c_str(), false));
    EXPECT_EQ(ReadAll(to), "old");
    EXPECT_TRUE(File::IsExist(from.c_str()));
    EXPECT_TRUE(File::MoveFile(from.c_str(), to.c_str(), true));
    EXPECT_EQ(ReadAll(to), "new");
    EXPECT_FALSE(File::IsExist(from.c_str()));
    // The target's missing folder is created.
    EXPECT_TRUE(File::MoveFile(to.c_str(), (tmp / "made/here").c_str(), false));
    EXPECT_EQ(ReadAll(tmp / "made/here"), "new");
    EXPECT_FALSE(File::MoveFile((tmp / "none").c_str(), (tmp / "other").c_str(), true));
}

TEST_F(FileTest, Times)
{
    std::string path = tmp.Put("t", "x");
    int64_t changed = 0, accessed = 0, modified = 0;
    ASSERT_TRUE(File::SetPathTime(path.c_str(), 1000000, 2000000));
    {
        File f(path.c_str(), File::Normal_ReadWrite);
        // A time of 0 leaves that stamp untouched, so the access time is still the 1000000 set
        // above.
        ASSERT_TRUE(f.SetFileTime(0, 3000000));
        ASSERT_TRUE(f.GetFileTime(&changed, &accessed, &modified));
    }
    EXPECT_EQ(accessed, 1000000);
    EXPECT_EQ(modified, 3000000);
    // The system sets the change time itself, so no exact value can be expected.
    EXPECT_GT(changed, 0);
    EXPECT_FALSE(File::GetPathTime("", nullptr, nullptr, &modified));
    EXPECT_FALSE(File::SetPathTime((tmp / "none").c_str(), 0, 5));
}

TEST_F(FileTest, PathQueries)
{
    std::string path = tmp.Put("f", "12345");
    EXPECT_TRUE(File::IsExist(path.c_str()));
    EXPECT_TRUE(File::IsFile(path.c_str()));
    EXPECT_FALSE(File::IsDirectory(path.c_str()));
    EXPECT_TRUE(File::IsDirectory(tmp.path.c_str()));
    EXPECT_EQ(File::GetFileSize(path.c_str()), 5u);
    for(const char* empty : {(const char*)nullptr, ""})
    {
        EXPECT_FALSE(File::IsExist(empty));
        EXPECT_FALSE(File::IsFile(empty));
        EXPECT_EQ(File::GetFileSize(empty), 0u);
    }
    // The path of a file will do; it need not be a folder.
    EXPECT_GT(os::GetFreeDiskSpace(path.c_str()), 0u);
}

TEST_F(FileTest, CurrentDirectoryScopeRestores)
{
    rt::String before, inside;
    File::GetCurrentDirectory(before);
    {
        // The folder does not exist yet; the scope creates it before entering.
        os::CurrentDirectoryScope scope((tmp / "made/now").c_str());
        File::GetCurrentDirectory(inside);
    }
    rt::String after;
    File::GetCurrentDirectory(after);
    EXPECT_EQ(Text(inside), tmp / "made/now");
    EXPECT_EQ(Text(after), Text(before));
}

TEST_F(FileTest, MoveFileAcrossVolumesCopies)
{
    struct stat here, there;
    // A rename cannot cross file systems, so the move has to copy and then delete. Equal device
    // numbers mean that this path would not be reached, and the test is skipped.
    if(stat("/dev/shm", &there) != 0 || stat(tmp.path.c_str(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second volume";
    // The process id keeps test runs going on at the same time from using the same file.
    std::string target = "/dev/shm/quorvel-move-" + std::to_string(getpid());
    std::string from = tmp.Put("payload", std::string(3 << 20, 'm'));
    // The stamp lies far in the past, so a copy that did not carry it over would show the present
    // time instead.
    File::SetPathTime(from.c_str(), 1500000, 1600000);
    ASSERT_TRUE(File::MoveFile(from.c_str(), target.c_str(), false));
    EXPECT_FALSE(File::IsExist(from.c_str()));
    EXPECT_EQ(File::GetFileSize(target.c_str()), uint64_t(3 << 20));
    int64_t modified = 0;
    File::GetPathTime(target.c_str(), nullptr, nullptr, &modified);
    EXPECT_EQ(modified, 1600000);

    std::string again = tmp.Put("again", "x");
    // The refusal to overwrite must hold for the copying path as well: the target keeps its 3 MiB.
    EXPECT_FALSE(File::MoveFile(again.c_str(), target.c_str(), false));
    EXPECT_EQ(File::GetFileSize(target.c_str()), uint64_t(3 << 20));
    EXPECT_TRUE(File::MoveFile(again.c_str(), target.c_str(), true));
    EXPECT_EQ(ReadAll(target), "x");
    // The target lies outside the temporary folder, so it is removed here.
    File::Remove(target.c_str());
}
