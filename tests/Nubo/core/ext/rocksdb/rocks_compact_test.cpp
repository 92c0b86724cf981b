/*
 * Compacts a real store in a temporary folder and checks that entries, families and options come
 * through, both when it succeeds and when renames fail on the way. The fixture fills two families
 * and replaces the process-wide rename and pause functions with its own. A test puts pairs of path
 * endings in g_failing, the rename hook reads them, and TearDown empties the list again. After a
 * run the same helper compares the store with what SetUp wrote.
 */
#include "Nubo/core/ext/rocksdb/rocks_compact.h"
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include <gtest/gtest.h>

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/progress_report.h"
#include "Nubo/core/os/sleep.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using ext::RocksDB;
using ext::RocksStorage;

namespace
{
// Installed as the pause hook, so waits requested through it return at once.
void NoPause(uint32_t) {}

// Renames whose source and target end with these texts fail.
std::vector<std::pair<std::string, std::string>> g_failing;

bool EndsWith(const std::string& s, const std::string& end)
{
    // The length test has to come first: for a shorter s the unsigned subtraction would wrap, and
    // compare would throw out_of_range.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Both endings of a pair must match, so {"store.db", "_compact_obsoleted_"} blocks moving the
// store aside but not moving it back. Renames that match no pair are really carried out.
bool FailingRename(const char* from, const char* to)
{
    for(auto& [a, b] : g_failing)
        if(EndsWith(from, a) && EndsWith(to, b))
            return false;
    return os::File::Rename(from, to);
}

using Entries = std::map<std::string, std::string>;

Entries ReadFamily(RocksStorage& stg, const char* name)
{
    RocksDB db;
    // The false asks for no creation. A missing family therefore gives an empty map, just like a
    // family without entries, which is why "empty" is checked through its handle elsewhere.
    db = stg.Get(name, false);
    Entries out;
    if(db.IsEmpty())
        return out;
    // Declared after db, so the iterator is deleted before the handle.
    std::unique_ptr<rocksdb::Iterator> it(db.NewIterator());
    for(it->SeekToFirst(); it->Valid(); it->Next())
        out[it->key().ToString()] = it->value().ToString();
    return out;
}

class Compaction : public testing::Test
{
protected:
    testing_support::TempFolder tmp;
    std::string path = tmp / "store.db";
    RocksStorage stg;
    // Includes an empty value and one of 3000 bytes. Keys and values add up to 2 + 3001 + 1 = 3004
    // bytes, the amount the progress test expects to be copied.
    Entries letters = {{"a", "1"}, {"b", std::string(3000, 'x')}, {"c", ""}};

    void SetUp() override
    {
        os::_details::SetPauseInThread(NoPause);
        ext::_details::SetCompactionRename(FailingRename);
        ext::RocksDBOpenOption big;
        big.write_buffer_size = 777777;
        // Registered before Open, so that "letters" is created with it below. The odd size 777777
        // makes it easy to tell whether a compacted store kept its options or fell back to
        // defaults.
        stg.SetDBOpenOption("letters", big);
        ASSERT_TRUE(stg.Open(path.c_str()));
        RocksDB db;
        db = stg.Get("letters");
        for(auto& [k, v] : letters)
            ASSERT_TRUE(db.Set(k, v));
        db = stg.Get("empty");
        ASSERT_FALSE(db.IsEmpty());
    }
    void TearDown() override
    {
        // The list and both hooks outlive the fixture; left in place, they would affect the tests
        // that run next.
        g_failing.clear();
        ext::_details::SetCompactionRename(nullptr);
        os::_details::SetPauseInThread(nullptr);
    }

    // Also called after failed compactions, which must leave the store open and usable. A failing
    // ASSERT ends this helper, not the test that called it.
    void ExpectStoreAsBefore()
    {
        ASSERT_TRUE(stg.IsOpen());
        EXPECT_EQ(ReadFamily(stg, "letters"), letters);
        RocksDB db;
        db = stg.Get("empty", false);
        EXPECT_FALSE(db.IsEmpty());
        EXPECT_TRUE(db.HasNoEntry());
        db = stg.Get("letters", false);
        EXPECT_EQ(db.GetDB()->GetOptions(db.GetCF()).write_buffer_size, 777777u);
    }
    bool SideFoldersLeft()
    {
        for(const char* suffix : {"_compact_working_", "_compact_finished_", "_compact_obsoleted_"})
            if(std::filesystem::exists(path + suffix))
                return true;
        return false;
    }
};
} // namespace

TEST_F(Compaction, KeepsFamiliesEntriesAndOptions)
{
    // Folders left by an interrupted run must neither stop the compaction nor remain after it.
    tmp.Put("store.db_compact_working_/leftover", "from a crash");
    tmp.Put("store.db_compact_obsoleted_/leftover", "from a crash");
    ASSERT_TRUE(stg.Compact());
    ExpectStoreAsBefore();
    EXPECT_FALSE(SideFoldersLeft());

    // The families are a fresh database's, and a second compaction works on it too.
    ASSERT_TRUE(stg.Compact());
    ExpectStoreAsBefore();
}

TEST_F(Compaction, KeepsEntriesOfAnUnlistedDefaultFamily)
{
    stg.Close();
    {
        // Written while "default" was the only family; later opens leave it out of the table.
        RocksStorage only_default;
        std::string other = tmp / "other.db";
        ASSERT_TRUE(only_default.Open(other.c_str()));
        RocksDB db;
        db = only_default.Get("default");
        ASSERT_TRUE(db.Set("kept", "yes"));
        db = only_default.Get("second");
        only_default.Close();
        RocksStorage reopened;
        ASSERT_TRUE(reopened.Open(other.c_str()));
        ASSERT_TRUE(reopened.Compact());
    }
    rocksdb::DB* raw = nullptr;
    // Opened with the library directly, because the storage would not hand out "default" here. A
    // read-only open may name fewer families than the store has.
    ASSERT_TRUE(rocksdb::DB::OpenForReadOnly(rocksdb::Options(), tmp / "other.db", &raw).ok());
    std::string value;
    EXPECT_TRUE(raw->Get(rocksdb::ReadOptions(), "kept", &value).ok());
    EXPECT_EQ(value, "yes");
    delete raw;
}

TEST_F(Compaction, ReportsProgressInBytesCopied)
{
    os::ProgressReport report;
    report.Reset(1);
    // Taken before compacting, since the expected range derives from the old store's size.
    uint64_t occupation = stg.GetDiskOccupation();
    int calls = 0;
    auto count = [&calls](const os::ProgressReport&) { calls++; };
    report.SetCallback(count, 0);
    ASSERT_TRUE(stg.Compact(&report));
    EXPECT_EQ(report.range, occupation / 3);
    uint64_t bytes = 0;
    for(auto& [k, v] : letters)
        bytes += k.size() + v.size();
    // The expected progress is 3004 divided by the range, with the same integer division by 3 as
    // above; the tolerance covers floating-point rounding.
    EXPECT_NEAR(report.progress, double(bytes) / double(occupation / 3), 1e-9);
    EXPECT_GE(calls, 3);
}

TEST_F(Compaction, OldDataSurvivesARenameFailureAtEachStep)
{
    const std::string dir = "store.db";
    // One blocked rename per case. In the last, the old store has already been moved aside, and
    // moving it back is not blocked, so it must return to its place.
    const std::vector<std::vector<std::pair<std::string, std::string>>> failures = {
        {{"_compact_working_", "_compact_finished_"}},
        {{dir, "_compact_obsoleted_"}},
        {{"_compact_finished_", dir}},
    };
    for(auto& failing : failures)
    {
        g_failing = failing;
        EXPECT_FALSE(stg.Compact()) << failing[0].first << " -> " << failing[0].second;
        ExpectStoreAsBefore();
        EXPECT_FALSE(SideFoldersLeft()) << failing[0].first << " -> " << failing[0].second;
    }
    // With no rename blocked, compaction succeeds, which shows that the three failures left
    // nothing in its way.
    g_failing.clear();
    EXPECT_TRUE(stg.Compact());
    ExpectStoreAsBefore();
}

TEST_F(Compaction, OldDataIsKeptAsideWhenItCannotBeMovedBack)
{
    // Blocks both putting the new store in place and bringing the old one back. Compact then has
    // to leave the storage closed and the old data whole in the obsoleted folder.
    g_failing = {{"_compact_finished_", "store.db"}, {"_compact_obsoleted_", "store.db"}};
    EXPECT_FALSE(stg.Compact());
    EXPECT_FALSE(stg.IsOpen());
    g_failing.clear();
    // Recovers by hand: one plain rename, which does not pass through the hook, and the old store
    // opens again.
    ASSERT_TRUE(os::File::Rename((path + "_compact_obsoleted_").c_str(), path.c_str()));
    ASSERT_TRUE(stg.Open(path.c_str()));
    EXPECT_EQ(ReadFamily(stg, "letters"), letters);
}
