/*
 * Checks a key-value cache limited by age and by count, and the manager's store that carries such
 * entries across restarts in a file. InitKVStore loads the file of a folder, SetKVCache marks the
 * store changed, and _DumpKvStore or the destructor writes it; a second manager on the same folder
 * plays the restart. A manual clock makes ages exact to the second. The last test uses the
 * process-wide manager instead, in a child process that exits.
 */
#include "qmx_net/src/video_streaming/evss_kv_cache.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace
{
using jxq::EvssKVCache;
using jxq::EvssManager;

// Reads in binary, so the byte order mark and the line ends arrive as written; a file that is not
// there gives an empty text.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EvssKVCache, ASetBeyondCapacityDropsTheLeastRecentlyUsedAndAGetMovesItsKeyToTheFront)
{
    fabric::ManualClock clock;
    EvssKVCache cache(clock, 0, 3);
    cache.Set("a", "1");
    cache.Set("b", "2");
    cache.Set("c", "3");
    std::string value;
    ASSERT_TRUE(cache.Get("a", value, false)); // a is now the most recent, b the least
    cache.Set("d", "4");
    EXPECT_FALSE(cache.Exist("b"));
    EXPECT_TRUE(cache.Exist("a"));
    EXPECT_TRUE(cache.Exist("c"));
    cache.Set("c", "5"); // an existing key replaces its entry, never pushes another out
    EXPECT_EQ(cache.Size(), 3u);
    ASSERT_TRUE(cache.Get("c", value, false));
    EXPECT_EQ(value, "5");
}

TEST(EvssKVCache, AnEntryIsLiveUpToMaxAgeAndGoneOneSecondAfterUnlessRefreshed)
{
    fabric::ManualClock clock;
    EvssKVCache cache(clock, 100, 0);
    cache.Set("kept", "v");
    cache.Set("refreshed", "v");
    // The clock counts in milliseconds, the age in seconds: both entries are now exactly 100
    // seconds old and still live. The refresh restamps its entry, so one second later kept is 101
    // seconds old and gone, refreshed only 1.
    clock.Advance(100'000);
    std::string value;
    EXPECT_TRUE(cache.Exist("kept"));
    EXPECT_TRUE(cache.Get("refreshed", value, true));
    clock.Advance(1'000);
    EXPECT_FALSE(cache.Get("kept", value, false));
    EXPECT_EQ(cache.Size(), 1u); // removed, not only hidden
    EXPECT_TRUE(cache.Get("refreshed", value, false));
}

TEST(EvssKVCache, AStampInTheFutureIsStaleForGetButKeptByDump)
{
    fabric::ManualClock clock;
    uint64_t now = uint64_t(clock.WallMs()) / 1000;
    EvssKVCache cache(clock, 100, 0);
    cache.Set("later", "{}", now + 50);
    std::string text;
    cache.Dump(text);
    EXPECT_NE(text.find("\"later\""), std::string::npos);
    std::string value;
    EXPECT_FALSE(cache.Get("later", value, false));
}

// The managers are locals of the test bodies, so they are destroyed, and write a changed store,
// while the folder is still there.
class EvssStoreTest : public ::testing::Test
{
protected:
    fabric::ManualClock clock;
    testing_support::TempFolder folder;
    std::string File() const { return folder / EvssManager::STORE_FILE; }
};

TEST_F(EvssStoreTest, TheFileHoldsTheBomAndOneLinePerEntryWrittenOnlyWhenDirty)
{
    uint64_t now = uint64_t(clock.WallMs()) / 1000;
    {
        EvssManager manager(clock);
        ASSERT_TRUE(manager.InitKVStore(folder.path));
        manager._DumpKvStore();
        EXPECT_FALSE(std::filesystem::exists(File())); // nothing changed
        manager.SetKVCache("x", "{\"a\":1}");
        manager.SetKVCache("y", "5");
        manager._DumpKvStore();
        std::string text = ReadFile(File());
        ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
        std::string ts = std::to_string(now);
        EXPECT_NE(text.find("{\"ts\":" + ts + ",\"k\":\"x\",\"v\":{\"a\":1}}\n"), std::string::npos);
        // A value that is no object, here 5, is written as an empty one.
        EXPECT_NE(text.find("{\"ts\":" + ts + ",\"k\":\"y\",\"v\":{}}\n"), std::string::npos);
        std::filesystem::remove(File());
        manager._DumpKvStore(); // clean again
        EXPECT_FALSE(std::filesystem::exists(File()));
    }
}

// A page's key with a quote or a line break stays one entry with the same key.
TEST_F(EvssStoreTest, KeysWithQuotesAndLineBreaksComeBackWhole)
{
    // The last key, pasted in unescaped, would end its own string and give the line a k of x and a
    // second k of y; the two lookups at the end check that neither became an entry.
    const std::string keys[] = {"a\"b", "line\nbreak", "back\\slash", "x\",\"v\":{\"evil\":1},\"k\":\"y"};
    {
        EvssManager manager(clock);
        ASSERT_TRUE(manager.InitKVStore(folder.path));
        for(const std::string& key : keys)
            manager.SetKVCache(key, "{\"n\":2}");
        manager._DumpKvStore();
    }
    EvssManager reloaded(clock);
    ASSERT_TRUE(reloaded.InitKVStore(folder.path));
    for(const std::string& key : keys)
    {
        std::string value;
        EXPECT_TRUE(reloaded.GetKVCache(key, value, false)) << key;
        EXPECT_EQ(value, "{\"n\":2}") << key;
    }
    std::string value;
    EXPECT_FALSE(reloaded.GetKVCache("y", value, false));
    EXPECT_FALSE(reloaded.GetKVCache("x", value, false));
}

TEST_F(EvssStoreTest, ALoadSkipsOldAndBrokenLines)
{
    uint64_t now = uint64_t(clock.WallMs()) / 1000;
    auto line = [](uint64_t ts, const std::string& k)
    { return "{\"ts\":" + std::to_string(ts) + ",\"k\":\"" + k + "\",\"v\":{\"a\":1}}\n"; };
    // 8640000 seconds are 100 days: edge lies exactly on the limit and loads, old is one second
    // past it and is dropped. The lines after them have a zero stamp or lack the stamp, the key or
    // the value.
    folder.Put(EvssManager::STORE_FILE,
               "\xEF\xBB\xBF" + line(now - 8640000, "edge") + line(now - 8640001, "old") + line(0, "zero") +
                   "{\"k\":\"nots\",\"v\":{}}\n" + "{\"ts\":" + std::to_string(now) + ",\"v\":{}}\n" +
                   "{\"ts\":" + std::to_string(now) + ",\"k\":\"nov\"}\n" + "\n" + "garbage\n" +
                   line(now + 99, "future"));
    EvssManager manager(clock);
    ASSERT_TRUE(manager.InitKVStore(folder.path));
    std::string value;
    EXPECT_TRUE(manager.GetKVCache("edge", value, false));
    for(const char* dropped : {"old", "zero", "nots", "nov"})
        EXPECT_FALSE(manager.GetKVCache(dropped, value, false)) << dropped;
    // Loading leaves the store clean: no write until something changes.
    std::filesystem::remove(File());
    manager._DumpKvStore();
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(EvssStoreTest, ADirectoryThatIsNotThereFailsAndAMissingFileLeavesTheStoreEmpty)
{
    EvssManager manager(clock);
    EXPECT_FALSE(manager.InitKVStore(""));
    EXPECT_FALSE(manager.InitKVStore(folder / "absent"));
    // A failed call does not spoil the manager: the same one then opens the real folder, where a
    // missing file counts as an empty store.
    EXPECT_TRUE(manager.InitKVStore(folder.path));
    std::string value;
    EXPECT_FALSE(manager.GetKVCache("x", value, true));
}

TEST_F(EvssStoreTest, AnEntryOlderThanHundredDaysIsMissingAfterARestart)
{
    {
        EvssManager manager(clock);
        ASSERT_TRUE(manager.InitKVStore(folder.path));
        manager.SetKVCache("x", "{\"a\":1}");
    } // the destructor writes the store
    // One second past the limit, counted from the stamp the first manager wrote; the Get below
    // asks for a refresh, which must not revive the entry.
    clock.Advance(int64_t(EvssManager::STORE_MAX_AGE + 1) * 1000);
    EvssManager manager(clock);
    ASSERT_TRUE(manager.InitKVStore(folder.path));
    std::string value;
    EXPECT_FALSE(manager.GetKVCache("x", value, true));
}

// The process's manager writes a changed store when the process ends; its log channel, made
// after it, must still be there for the write's line. The child finds the parent's folder in the
// environment, since it runs this body again from the start.
TEST(EvssStoreDeathTest, TheProcessManagerWritesAChangedStoreAtExit)
{
    constexpr const char* FOLDER_VARIABLE = "QUORVEL_EVSS_EXIT_FOLDER";
    std::optional<testing_support::TempFolder> folder;
    if(!getenv(FOLDER_VARIABLE))
    {
        folder.emplace();
        setenv(FOLDER_VARIABLE, folder->path.c_str(), 1);
    }
    const std::string path = getenv(FOLDER_VARIABLE);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys the process's static objects, which is when the write happens; the code 0
    // shows that the child got through it. The parent does not run the body, so it can only learn
    // the result from the file.
    EXPECT_EXIT(
        {
            EvssManager& manager = EvssManager::GetInstance();
            manager.InitKVStore(path);
            manager.SetKVCache("x", "1");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // A repeat of this test in the same process must make a new folder, not take the path of the
    // last one.
    unsetenv(FOLDER_VARIABLE);
    EXPECT_NE(ReadFile(path + "/" + EvssManager::STORE_FILE).find("\"k\":\"x\""), std::string::npos);
}
} // namespace
