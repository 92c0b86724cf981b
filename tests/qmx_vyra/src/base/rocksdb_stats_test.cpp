#include "qmx_vyra/src/base/rocksdb_stats.h"
#include "tests/support/temp_folder.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <memory>
#include <vector>

namespace
{
// Makes a database at path with the families and their entries, and closes it.
void MakeDatabase(
    const std::string& path,
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& families)
{
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* db = nullptr;
    ASSERT_TRUE(rocksdb::DB::Open(options, path, &db).ok());
    std::unique_ptr<rocksdb::DB> owned(db);
    for(const auto& [name, entries] : families)
    {
        rocksdb::ColumnFamilyHandle* family = db->DefaultColumnFamily();
        if(name != "default")
        {
            ASSERT_TRUE(db->CreateColumnFamily(rocksdb::ColumnFamilyOptions(), name, &family).ok());
        }
        for(const auto& [key, value] : entries)
            ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), family, key, value).ok());
        if(name != "default")
        {
            ASSERT_TRUE(db->DestroyColumnFamilyHandle(family).ok());
        }
    }
}
} // namespace

TEST(RocksDBStats, ReportsEveryFamilyInNameOrder)
{
    testing_support::TempFolder folder;
    const std::string path = folder / "db";
    MakeDatabase(path, {{"runtime", {{"k01", "v0001"}, {"k02", "v0002"}}},
                        {"Zeta", {{"", ""}}},
                        {"group_avatar", {{std::string(16, 'g'), std::string(1000, 'w')}}}});
    std::string report;
    ASSERT_TRUE(osn::_details::GetRocksDBStats(path, report));
    EXPECT_EQ(report, R"({"Zeta":{"key_count":1,"total_size":0},"default":{"key_count":0,"total_size":0},)"
                      R"("group_avatar":{"key_count":1,"total_size":1016},)"
                      R"("runtime":{"key_count":2,"total_size":16}})");
    // A second report of the same closed database is the same.
    std::string again;
    ASSERT_TRUE(osn::_details::GetRocksDBStats(path, again));
    EXPECT_EQ(again, report);
}

// A family's name is bytes on disk: one that is no UTF-8 is reported with the replacement
// character instead of ending the report.
TEST(RocksDBStats, AFamilyNameThatIsNoTextIsReportedReplaced)
{
    testing_support::TempFolder folder;
    const std::string path = folder / "db";
    MakeDatabase(path, {{"bad\xff", {{"k", "v"}}}});
    std::string report;
    ASSERT_TRUE(osn::_details::GetRocksDBStats(path, report));
    EXPECT_EQ(report, "{\"bad\xef\xbf\xbd\":{\"key_count\":1,\"total_size\":2},"
                      "\"default\":{\"key_count\":0,\"total_size\":0}}");
}

TEST(RocksDBStats, AMissingOrHeldDatabaseIsRefusedWithItsLine)
{
    testing_support::TempFolder folder;
    std::string report = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(osn::_details::GetRocksDBStats(folder / "nothing", report));
    const std::string missing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing.rfind("ListColumnFamilies failed: ", 0), 0u) << missing;
    EXPECT_EQ(missing.back(), '\n');

    // Held open by a running store (the framework's storage, as the user's store holds it):
    // RocksDB's lock refuses the second handle until the store closes.
    const std::string path = folder / "held";
    MakeDatabase(path, {{"runtime", {{"k", "v"}}}});
    ext::RocksStorage store;
    ASSERT_TRUE(store.Open(path.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(osn::_details::GetRocksDBStats(path, report));
    const std::string locked = testing::internal::GetCapturedStderr();
    EXPECT_EQ(locked.rfind("Open DB failed: ", 0), 0u) << locked;
    EXPECT_NE(locked.find("lock"), std::string::npos) << locked;
    EXPECT_EQ(report, "untouched");
    store.Close();
    EXPECT_TRUE(osn::_details::GetRocksDBStats(path, report));
}
