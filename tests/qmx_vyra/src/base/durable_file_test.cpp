#include "qmx_vyra/src/base/durable_file.h"

#include "tests/qmx_vyra/support/killed_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Replace(const std::string& path, const std::string& bytes)
{
    return osn::ReplaceFileDurably(path, bytes.data(), bytes.size());
}

TEST(DurableFile, ReplacesWholeAndPrivately)
{
    testing_support::TempFolder folder;
    std::string path = folder / "views";
    ASSERT_TRUE(Replace(path, "first"));
    ASSERT_TRUE(Replace(path, "second, longer"));
    EXPECT_EQ(Read(path), "second, longer");
    EXPECT_FALSE(std::filesystem::exists(path + "_temp"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(Replace(path, ""));
    EXPECT_EQ(Read(path), "");
}

TEST(DurableFile, LeftoversOfAnEarlierRunAreDroppedNotFollowed)
{
    testing_support::TempFolder folder;
    std::string path = folder / "creds";
    folder.Put("creds_temp", "half of an old write");
    ASSERT_TRUE(Replace(path, "new"));
    EXPECT_EQ(Read(path), "new");
    // A link planted at the temporary name must not carry the write elsewhere.
    std::string victim = folder.Put("victim", "keep me");
    std::filesystem::create_symlink(victim, path + "_temp");
    ASSERT_TRUE(Replace(path, "newer"));
    EXPECT_EQ(Read(victim), "keep me");
    EXPECT_EQ(Read(path), "newer");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// Failures the file system gives even to root: a temporary name that cannot be removed, and a
// target that cannot be renamed over. The old file stays and no temporary file is left.
TEST(DurableFile, AFailedReplaceKeepsTheOldFile)
{
    testing_support::TempFolder folder;
    std::string path = folder / "views";
    ASSERT_TRUE(Replace(path, "old"));
    folder.Put("views_temp/blocker", "x");
    EXPECT_FALSE(Replace(path, "new"));
    EXPECT_EQ(Read(path), "old");
    std::filesystem::remove_all(path + "_temp");

    std::string dir_target = folder / "dir";
    folder.Put("dir/inside", "x");
    EXPECT_FALSE(Replace(dir_target, "new"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_target));
    EXPECT_FALSE(std::filesystem::exists(dir_target + "_temp"));

    EXPECT_FALSE(Replace(folder / "missing/views", "new"));
}

// A writer killed at an arbitrary moment of a replace, many times over: the file is always one of
// the complete versions.
TEST(DurableFile, AWriterKilledMidwayLeavesOneCompleteVersion)
{
    testing_support::TempFolder folder;
    std::string path = folder / "views";
    const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
    ASSERT_TRUE(Replace(path, a));
    for(int round = 0; round < 8; round++)
    {
        ASSERT_TRUE(
            vyra_testing::KillWriterMidway(round % 3, [&](int i) { return Replace(path, i % 2 ? a : b); }))
            << "the writer failed on its own";
        std::string now = Read(path);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}
} // namespace
