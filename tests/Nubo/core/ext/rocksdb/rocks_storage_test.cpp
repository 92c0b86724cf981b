/*
 * Follows a store through opening, family creation, options, dropping, renaming and deletion,
 * using real folders. Options are registered by name before Open, or under a prefix ending in a
 * colon that covers the names beginning with it, and Close forgets them. Once a store has other
 * families, a later open makes "default" reachable only if it was registered first. Many tests
 * close the storage and look at the disk separately, so that they do not rely on the object under
 * test alone.
 */
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include <gtest/gtest.h>

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/sleep.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>

using ext::RocksDB;
using ext::RocksStorage;
using testing_support::TempFolder;

namespace
{
std::vector<std::string> FamiliesOnDisk(const std::string& path)
{
    std::vector<std::string> names;
    // Reads the names without opening the store. The status is not looked at: a store that cannot
    // be listed yields no names, and the comparison in the test fails. Sorting makes the result
    // independent of creation order.
    rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names);
    std::sort(names.begin(), names.end());
    return names;
}

ext::RocksDBOpenOption WithWriteBuffer(size_t bytes)
{
    ext::RocksDBOpenOption opt;
    opt.write_buffer_size = bytes;
    return opt;
}

size_t WriteBufferOf(RocksStorage& stg, const char* family)
{
    RocksDB db;
    db = stg.Get(family, false);
    // An unreachable family gives 0, which matches none of the sizes the tests register.
    return db.IsEmpty() ? 0 : db.GetDB()->GetOptions(db.GetCF()).write_buffer_size;
}

class RocksStorageTest : public ::testing::Test
{
protected:
    // A store holding "default" and the families a and b.
    void MakeThreeFamilies()
    {
        // Local, so the store is closed again on return and the test can open it itself. The
        // handles are declared later and therefore go first.
        RocksStorage stg;
        ASSERT_TRUE(stg.Open(path.c_str()));
        RocksDB a, b;
        a = stg.Get("a", true);
        b = stg.Get("b", true);
        ASSERT_TRUE(a.Set("k", "v"));
        ASSERT_FALSE(b.IsEmpty());
    }

    TempFolder tmp;
    std::string path = tmp / "stores/one.db";
};
} // namespace

TEST_F(RocksStorageTest, NewStoreHasOnlyDefault)
{
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_EQ(std::string(stg.GetDirectory().Begin()), path);
    RocksDB def;
    def = stg.Get("default", false);
    ASSERT_FALSE(def.IsEmpty());
    EXPECT_TRUE(def.Set("k", "v"));
    // Lets go of the family before the store behind it is closed.
    def.Empty();
    stg.Close();
    EXPECT_EQ(FamiliesOnDisk(path), std::vector<std::string>{"default"});
    // The size on disk can still be asked for after Close.
    EXPECT_GT(stg.GetDiskOccupation(), 0u);
}

TEST_F(RocksStorageTest, ReopenWithOtherFamiliesHidesDefault)
{
    MakeThreeFamilies();
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    RocksDB a;
    a = stg.Get("a", false);
    ASSERT_FALSE(a.IsEmpty());
    std::string v;
    EXPECT_TRUE(a.Get("k", v));
    EXPECT_EQ(v, "v");
    EXPECT_TRUE(stg.Get("default", false).IsEmpty());
    // Even with creation allowed the handle stays empty: the family exists on disk but was not
    // opened.
    EXPECT_TRUE(stg.Get("default", true).IsEmpty());
    EXPECT_FALSE(stg.Get("b", false).IsEmpty());
    stg.Close();

    // Registered before the open, "default" stays reachable.
    stg.SetDBOpenOption("default", ext::RocksDBOpenOption());
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_FALSE(stg.Get("default", false).IsEmpty());
}

TEST_F(RocksStorageTest, OptionsRegisteredUnderPrefixApply)
{
    RocksStorage stg;
    // Both registrations fit "user:exact", and the full name wins: it gets 3 MiB, while
    // "user:alice" gets the prefix's 1 MiB.
    stg.SetDBOpenOption("user:", WithWriteBuffer(1 << 20));
    stg.SetDBOpenOption("user:exact", WithWriteBuffer(3 << 20));
    ASSERT_TRUE(stg.Open(path.c_str()));
    // A name ending in a colon is a prefix, not a family, so none is created.
    EXPECT_TRUE(stg.Get("user:", true).IsEmpty());
    EXPECT_FALSE(stg.Get("user:alice", true).IsEmpty());
    EXPECT_FALSE(stg.Get("user:exact", true).IsEmpty());
    EXPECT_FALSE(stg.Get("other", true).IsEmpty());
    EXPECT_EQ(WriteBufferOf(stg, "user:alice"), size_t(1) << 20);
    EXPECT_EQ(WriteBufferOf(stg, "user:exact"), size_t(3) << 20);
    size_t defaults = WriteBufferOf(stg, "other");
    // If the default were 1 MiB too, the check on "user:alice" would prove nothing.
    EXPECT_NE(defaults, size_t(1) << 20);
    stg.Close();

    // Reopened with the prefix registered again, existing families take it.
    stg.SetDBOpenOption("user:", WithWriteBuffer(2 << 20));
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_EQ(WriteBufferOf(stg, "user:alice"), size_t(2) << 20);
    // The exact registration was lost with Close, so this family now falls under the prefix and
    // gets 2 MiB instead of 3.
    EXPECT_EQ(WriteBufferOf(stg, "user:exact"), size_t(2) << 20);
    stg.Close();

    // Close forgot the registrations: a new family gets the defaults.
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_FALSE(stg.Get("user:bob", true).IsEmpty());
    EXPECT_EQ(WriteBufferOf(stg, "user:bob"), defaults);
}

TEST_F(RocksStorageTest, OpenFailures)
{
    RocksStorage stg;
    // 3 is no known level. The open is refused before anything appears on disk.
    EXPECT_FALSE(stg.Open(path.c_str(), ext::RocksStorageWriteRobustness(3)));
    EXPECT_FALSE(stg.IsOpen());
    EXPECT_FALSE(os::File::IsExist(path.c_str()));
    // With the third argument set, a store that does not exist is not created.
    EXPECT_FALSE(stg.Open(path.c_str(), ext::ROCKSSTG_DEFAULT, true));
    EXPECT_FALSE(os::File::IsExist(path.c_str()));

    for(auto level : {ext::ROCKSSTG_FASTEST, ext::ROCKSSTG_DURABLE})
    {
        ASSERT_TRUE(stg.Open(path.c_str(), level));
        stg.Close();
    }
    // A store another open holds is refused.
    RocksStorage holder;
    ASSERT_TRUE(holder.Open(path.c_str()));
    // RocksDB locks the folder while a store is open, so the second open fails until the holder
    // closes.
    EXPECT_FALSE(stg.Open(path.c_str()));
}

// Every file of the store with its size.
std::map<std::string, uintmax_t> FilesOf(const std::string& path)
{
    std::map<std::string, uintmax_t> files;
    for(const auto& e : std::filesystem::directory_iterator(path))
        files[e.path().filename().string()] = e.file_size();
    return files;
}

TEST_F(RocksStorageTest, StoreMissingItsCurrentFileIsRefusedAndLeftAsItWas)
{
    MakeThreeFamilies();
    // CURRENT names the manifest in use. Without it RocksDB sees no database in the folder, and an
    // open allowed to create one could start an empty store over the old data.
    std::string current = path + "/CURRENT";
    std::string saved = testing_support::ReadAll(current);
    ASSERT_FALSE(saved.empty());
    std::filesystem::remove(current);
    // Taken after the removal, so that any file added, deleted or resized by the attempts shows up
    // as a difference.
    auto before = FilesOf(path);

    testing_support::LogCapture log;
    // The second attempt shows that the first refusal left nothing behind that would let a later
    // open succeed.
    for(int attempt = 0; attempt < 2; attempt++)
    {
        RocksStorage stg;
        EXPECT_FALSE(stg.Open(path.c_str())) << attempt;
        EXPECT_FALSE(stg.IsOpen());
    }
    EXPECT_EQ(FilesOf(path), before) << "nothing was written or deleted";
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].text.find(path), std::string::npos) << log.lines[0].text;
    EXPECT_NE(log.lines[0].text.find("CURRENT"), std::string::npos) << "the library's status text";
    EXPECT_EQ(log.lines[0].type & os::LOG_LEVEL_MASK, os::LOG_ERROR);

    // Once the file is back, so is the data.
    tmp.Put("stores/one.db/CURRENT", saved);
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    RocksDB a;
    a = stg.Get("a", false);
    std::string v;
    EXPECT_TRUE(a.Get("k", v));
    EXPECT_EQ(v, "v");
}

TEST_F(RocksStorageTest, StoreIsCreatedInAnExistingFolderWithoutDatabaseFiles)
{
    // The counterpart to the missing CURRENT file: an unrelated file in the folder does not count
    // as a damaged store, so one is created without a log line.
    tmp.Put("stores/one.db/notes.txt", "not a database file");
    testing_support::LogCapture log;
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_FALSE(stg.Get("default", false).IsEmpty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(RocksStorageTest, CacheChoices)
{
    // The second round reopens the store made by the first, so the cache choice may change between
    // opens.
    for(auto cache : {ext::ROCKSSTG_CACHE_NONE, ext::ROCKSSTG_CACHE_LARGE})
    {
        RocksStorage stg;
        ASSERT_TRUE(stg.Open(path.c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1, cache));
        RocksDB db;
        db = stg.Get("default", true);
        EXPECT_TRUE(db.Set("k", "v"));
    }
}

TEST_F(RocksStorageTest, GetAndDropOfPrefixOrEmptyNamesDoNothing)
{
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_TRUE(stg.Get("x:", true).IsEmpty());
    EXPECT_TRUE(stg.Get("", true).IsEmpty());
    stg.Drop("x:");
    stg.Drop("");
    stg.Close();
    // The list on disk shows that neither the gets nor the drops left a family behind.
    EXPECT_EQ(FamiliesOnDisk(path), std::vector<std::string>{"default"});
}

TEST_F(RocksStorageTest, DropRemovesFamily)
{
    MakeThreeFamilies();
    RocksStorage stg;
    ASSERT_TRUE(stg.Open(path.c_str()));
    stg.Drop("a");
    // The dropped family is out of reach at once; the list read after Close shows that it is gone
    // from disk too.
    EXPECT_TRUE(stg.Get("a", false).IsEmpty());
    stg.Close();
    EXPECT_EQ(FamiliesOnDisk(path), (std::vector<std::string>{"b", "default"}));
}

namespace
{
std::vector<uint32_t> g_pauses;
// Notes the requested wait instead of sleeping, so the retries below take no time and can be
// counted.
void RecordPause(uint32_t ms) { g_pauses.push_back(ms); }
} // namespace

TEST_F(RocksStorageTest, NukeAndRename)
{
    g_pauses.clear();
    os::_details::SetPauseInThread(&RecordPause);
    // Deleting what does not exist succeeds, renaming it fails, and neither waits.
    EXPECT_TRUE(RocksStorage::Nuke((tmp / "nothing").c_str()));
    EXPECT_FALSE(RocksStorage::Rename((tmp / "nothing").c_str(), (tmp / "else").c_str()));
    EXPECT_TRUE(g_pauses.empty());

    MakeThreeFamilies();
    std::string moved = tmp / "moved.db";
    ASSERT_TRUE(RocksStorage::Rename(path.c_str(), moved.c_str()));
    EXPECT_FALSE(os::File::IsExist(path.c_str()));
    EXPECT_EQ(FamiliesOnDisk(moved), (std::vector<std::string>{"a", "b", "default"}));
    EXPECT_TRUE(g_pauses.empty());
    ASSERT_TRUE(RocksStorage::Nuke(moved.c_str()));
    EXPECT_FALSE(os::File::IsExist(moved.c_str()));
    // Deleting an existing store asks for one pause of 100 ms even when it succeeds, while the
    // rename above needed none.
    EXPECT_EQ(g_pauses, std::vector<uint32_t>{100});

    // A store that cannot be renamed is tried 30 times, 100 ms apart.
    g_pauses.clear();
    // The target folder holds a file, so the rename cannot replace it and fails on every try.
    tmp.Put("blocker/file", "x");
    tmp.Put("source/file", "y");
    EXPECT_FALSE(RocksStorage::Rename((tmp / "source").c_str(), (tmp / "blocker").c_str()));
    // 30 pauses for 30 tries: the last failure is followed by a pause as well, about 3 seconds in
    // all with the real function.
    EXPECT_EQ(g_pauses, std::vector<uint32_t>(30, 100));
    os::_details::SetPauseInThread(nullptr);
}
