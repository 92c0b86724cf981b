/*
 * Exercises the handle to one RocksDB family together with the cursor, log summary and standalone
 * store built on it. The fixture opens a new store and gets one family from it, so its tests start
 * with no entries; the remaining tests make their own stores or use handles that have none.
 * Several of them reopen a path, which works because the earlier storage has gone out of scope and
 * released the store. Failure cases matter as much as successes: a refused read must leave the
 * caller's variable alone.
 */
#include "Nubo/core/ext/rocksdb/rocks_db.h"

#include <gtest/gtest.h>

#include "Nubo/core/ext/rocksdb/rocks_standalone.h"
#include "Nubo/core/ext/rocksdb/rocks_summary.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <memory>

using ext::RocksCursor;
using ext::RocksDB;
using ext::RocksStorage;
using testing_support::TempFolder;

namespace
{
class RocksDBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stg.Open((tmp / "db").c_str()));
        db = stg.Get("family", true);
        ASSERT_FALSE(db.IsEmpty());
    }

    std::string Key(char c, size_t len) { return std::string(len, c); }

    // Declaration order matters: members are destroyed from the last to the first, so the handle
    // goes before its storage, and the storage before the folder.
    TempFolder tmp;
    RocksStorage stg;
    RocksDB db;
};
} // namespace

TEST_F(RocksDBTest, SetGetHasDelete)
{
    ASSERT_TRUE(db.Set("k", "value"));
    std::string v;
    EXPECT_TRUE(db.Get("k", v));
    EXPECT_EQ(v, "value");
    EXPECT_TRUE(db.Has("k"));
    EXPECT_FALSE(db.Has("missing"));
    EXPECT_FALSE(db.Get("missing", v));
    // Deleting a key that is not there counts as success; RocksDB records the deletion without
    // looking for the key.
    EXPECT_TRUE(db.Delete("missing"));
    EXPECT_TRUE(db.Delete("k"));
    EXPECT_FALSE(db.Has("k"));
    EXPECT_TRUE(db.HasNoEntry());
    EXPECT_TRUE(db.Set("robust", "r", RocksDB::WriteOptionsRobust));
    EXPECT_TRUE(db.Set("fast", "f", RocksDB::WriteOptionsFastRisky));
    EXPECT_FALSE(db.HasNoEntry());
}

TEST_F(RocksDBTest, TypedReadsRefuseWrongLengths)
{
    int i = 7;
    ASSERT_TRUE(db.Set("five", ext::SliceValue("12345", 5)));
    // Five stored bytes do not fill an int, so the read is refused and i keeps its 7.
    EXPECT_FALSE(db.Get("five", &i));
    EXPECT_EQ(i, 7);
    int32_t four = 0x01020304;
    // Stores the integer's bytes as they lie in memory, so reading them back gives the same number
    // whatever the machine's byte order.
    ASSERT_TRUE(db.Set("four", ext::SliceValue(&four, 4)));
    EXPECT_TRUE(db.Get("four", &i));
    EXPECT_EQ(i, 0x01020304);
    // The key exists, but 4 bytes cannot fill a long long, so the caller's fallback comes back
    // just as it does for a missing key.
    EXPECT_EQ(db.GetAs<long long>("four", -1), -1);
    long long eight = 0x0102030405060708;
    ASSERT_TRUE(db.Set("eight", ext::SliceValue(&eight, 8)));
    EXPECT_EQ(db.GetAs<long long>("eight", -1), eight);
    EXPECT_EQ(db.GetAs<long long>("none", 42), 42);
}

TEST_F(RocksDBTest, CursorKeySizeFilter)
{
    // Keys in order: 32 bytes of 'a', 34 of 'b', 34 of 'c', 32 of 'd'.
    for(auto [c, len] : {std::pair{'a', 32}, {'b', 34}, {'c', 34}, {'d', 32}})
        ASSERT_TRUE(db.Set(Key(c, len), std::string(1, c)));

    rocksdb::Iterator* it = db.NewIterator();
    it->SeekToFirst();
    // With 32, the cursor stops at keys of 32 bytes. Next goes from 'a' straight to 'd', over the
    // two keys of 34 bytes, and Prev takes the same way back.
    RocksCursor cursor(it, 32);
    ASSERT_TRUE(cursor.IsValid());
    EXPECT_EQ(cursor.Value().ToString(), "a");
    cursor.Next();
    ASSERT_TRUE(cursor.IsValid());
    EXPECT_EQ(cursor.Value().ToString(), "d");
    cursor.Prev();
    ASSERT_TRUE(cursor.IsValid());
    EXPECT_EQ(cursor.Value().ToString(), "a");
    // The first step reaches 'd', the second runs past the end and makes the cursor invalid.
    cursor.Next();
    cursor.Next();
    EXPECT_FALSE(cursor.IsValid());

    rocksdb::Iterator* back = db.NewIterator();
    back->SeekToLast();
    // A negative size asks for the same length but settles backwards: starting at 'd' with its 32
    // bytes, the cursor moves back to 'c', the last key of 34.
    RocksCursor last(back, -34);
    ASSERT_TRUE(last.IsValid());
    EXPECT_EQ(last.Value().ToString(), "c");

    rocksdb::Iterator* all = db.NewIterator();
    all->Seek(Key('b', 34));
    // Zero turns the filter off, so the cursor stays where Seek put it and then steps to the
    // direct neighbour.
    RocksCursor plain(all, 0);
    EXPECT_EQ(plain.Value().ToString(), "b");
    plain.Next();
    EXPECT_EQ(plain.Value().ToString(), "c");
}

TEST_F(RocksDBTest, SummaryLogLine)
{
    testing_support::LogCapture log;
    osn::SummaryRocksDB(db, "empty", 0);
    ASSERT_TRUE(db.Set(Key('a', 32), "12"));
    ASSERT_TRUE(db.Set(Key('b', 34), "345"));
    osn::SummaryRocksDB(db, "full", 32);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "SummaryRocksDB(empty)::\tcount:0\tsize:0(0+0)");
    // The filter limits the count but not the sizes: one key has 32 bytes, while 66 = 32 + 34
    // covers both keys and 5 = 2 + 3 both values.
    EXPECT_EQ(log.lines[1].text, "SummaryRocksDB(full)::\tcount:1\tsize:71(66+5)");
    EXPECT_EQ(log.lines[1].type, 0x302);
    EXPECT_EQ(log.lines[1].file, "qmx_vyra/src/base/util");
    EXPECT_EQ(log.lines[1].func, "SummaryRocksDB");
}

TEST(RocksDBSummary, EmptyHandleReportsNothing)
{
    testing_support::LogCapture log;
    RocksDB empty;
    // A handle that was never assigned gives the same line as a family without entries.
    osn::SummaryRocksDB(empty, "none", 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "SummaryRocksDB(none)::\tcount:0\tsize:0(0+0)");
}

TEST(RocksDBStandalone, OpensDefaultFamily)
{
    TempFolder tmp;
    std::string path = tmp / "ux.data";
    {
        ext::RocksDBStandalone db;
        ASSERT_TRUE(db.Open(path.c_str()));
        ASSERT_FALSE(db.IsEmpty());
        EXPECT_TRUE(db.Set("page", "state"));
    }
    ext::RocksDBStandalone db;
    // The block above has closed the store, so it can be opened a second time, now with the third
    // argument set.
    ASSERT_TRUE(db.Open(path.c_str(), ext::ROCKSSTG_DEFAULT, true));
    std::string v;
    EXPECT_TRUE(db.Get("page", v));
    EXPECT_EQ(v, "state");
    db.Close();
    EXPECT_TRUE(db.IsEmpty());
}

namespace
{
// A store holding the family "other", so that "default" is not reachable in it.
std::string StoreWithoutReachableDefault(const TempFolder& tmp)
{
    std::string path = tmp / "multi";
    RocksStorage stg;
    // EXPECT is used because ASSERT needs a function returning void. The local storage closes on
    // return, which leaves the store free for the caller.
    EXPECT_TRUE(stg.Open(path.c_str()));
    EXPECT_FALSE(stg.Get("other", true).IsEmpty());
    return path;
}
} // namespace

TEST(RocksDBStandalone, RefusesStoreWithoutReachableDefault)
{
    TempFolder tmp;
    std::string path = StoreWithoutReachableDefault(tmp);
    ext::RocksDBStandalone db;
    EXPECT_FALSE(db.Open(path.c_str()));
    EXPECT_TRUE(db.IsEmpty());
    // The storage was closed again, so another open of the store succeeds.
    RocksStorage again;
    EXPECT_TRUE(again.Open(path.c_str()));
}

TEST(RocksDBHandle, CallsOnAHandleWithoutAStoreAnswerFalseOrEmpty)
{
    TempFolder tmp;
    ext::RocksDBStandalone failed;
    ASSERT_FALSE(failed.Open(StoreWithoutReachableDefault(tmp).c_str()));
    RocksDB never_assigned;
    // The two pointers differ in type, and the list needs a single one, hence the cast to the base
    // class.
    for(RocksDB* db : {static_cast<RocksDB*>(&failed), &never_assigned})
    {
        std::string v = "untouched";
        EXPECT_FALSE(db->Get("k", v));
        EXPECT_EQ(v, "untouched");
        EXPECT_FALSE(db->Has("k"));
        EXPECT_EQ(db->GetAs<uint32_t>("k", 7u), 7u);
        EXPECT_FALSE(db->Set("k", "v"));
        EXPECT_FALSE(db->Delete("k"));
        EXPECT_TRUE(db->HasNoEntry());
        EXPECT_EQ(db->NewIterator(), nullptr);
        // The cursor receives the null iterator from above. It must be invalid from the start, and
        // moving it either way must do nothing.
        RocksCursor cursor(db->NewIterator(), 4);
        EXPECT_FALSE(cursor.IsValid());
        cursor.Next();
        cursor.Prev();
        EXPECT_FALSE(cursor.IsValid());
    }
}

TEST(RocksDBHandle, DamagedDataIsReportedNotTakenForAMissingKey)
{
    TempFolder tmp;
    std::string path = tmp / "damaged";
    std::string value(4000, 'v');
    {
        RocksStorage stg;
        ASSERT_TRUE(stg.Open(path.c_str()));
        RocksDB db;
        db = stg.Get("default", false);
        ASSERT_TRUE(db.Set("k", value));
        // Moves the value out of the memtable into a table file, where it can be damaged on disk.
        ASSERT_TRUE(db.GetDB()->Flush(rocksdb::FlushOptions(), db.GetCF()).ok());
    }
    // The table's first data block holds the value: break it.
    int tables = 0;
    for(const auto& e : std::filesystem::directory_iterator(path))
        if(e.path().extension() == ".sst")
        {
            std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(100);
            f.write("garbage!", 8);
            tables++;
        }
    // With exactly one table, the bytes overwritten are certain to be in the file that holds "k".
    ASSERT_EQ(tables, 1);

    RocksStorage stg;
    // Opening still succeeds, because the damaged block is not checked until a read needs it.
    ASSERT_TRUE(stg.Open(path.c_str()));
    RocksDB db;
    db = stg.Get("default", false);
    // Capture starts after the open, so the single line expected below comes from Get.
    testing_support::LogCapture log;
    std::string v;
    EXPECT_FALSE(db.Get("k", v));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("Corruption"), std::string::npos) << log.lines[0].text;
    log.lines.clear();
    // "missing" sorts after "k", the table's last key, so this lookup does not touch the damaged
    // block. A name sorting elsewhere could change that.
    EXPECT_FALSE(db.Get("missing", v)); // a key that is not there is no failure to report
    EXPECT_TRUE(log.lines.empty());
}
