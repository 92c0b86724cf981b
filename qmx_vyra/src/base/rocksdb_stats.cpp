/*
 * Measures a RocksDB database by walking each entry of each column family. GetRocksDBStats lists
 * the family names first, because RocksDB opens a database for writing only when all its families
 * are named, then runs CountFamily on each handle and fills out at the end. Nothing is estimated,
 * so the time taken grows with the data.
 */
#include "qmx_vyra/src/base/rocksdb_stats.h"

#include <nlohmann/json.hpp>
#include <rocksdb/db.h>

#include <iostream>
#include <memory>
#include <vector>

namespace osn::_details
{
namespace
{
struct FamilyCounts
{
    uint64_t key_count = 0, total_size = 0;
};

FamilyCounts CountFamily(rocksdb::DB& db, rocksdb::ColumnFamilyHandle* family)
{
    FamilyCounts counts;
    std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(rocksdb::ReadOptions(), family));
    for(it->SeekToFirst(); it->Valid(); it->Next())
    {
        counts.key_count++;
        // Lengths as the iterator returns them, not space on disk: a 3-byte key with a 10-byte
        // value adds 13.
        counts.total_size += it->key().size() + it->value().size();
    }
    // Valid() turns false at the end and on an error alike; only the status tells them apart.
    if(!it->status().ok())
        std::cerr << "Iterator error on CF " << family->GetName() << ": " << it->status().ToString()
                  << std::endl;
    return counts;
}
} // namespace

bool GetRocksDBStats(const std::string& path, std::string& out)
{
    std::vector<std::string> names;
    rocksdb::Status status = rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names);
    if(!status.ok())
    {
        std::cerr << "ListColumnFamilies failed: " << status.ToString() << std::endl;
        return false;
    }
    std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;
    for(const std::string& name : names)
        descriptors.emplace_back(name, rocksdb::ColumnFamilyOptions());
    std::vector<rocksdb::ColumnFamilyHandle*> handles;
    rocksdb::DB* opened = nullptr;
    status = rocksdb::DB::Open(rocksdb::DBOptions(), path, descriptors, &handles, &opened);
    if(!status.ok())
    {
        std::cerr << "Open DB failed: " << status.ToString() << std::endl;
        return false;
    }
    std::unique_ptr<rocksdb::DB> db(opened);
    nlohmann::json report = nlohmann::json::object();
    for(rocksdb::ColumnFamilyHandle* family : handles)
    {
        const FamilyCounts counts = CountFamily(*db, family);
        report[family->GetName()] = {{"key_count", counts.key_count}, {"total_size", counts.total_size}};
    }
    // Family names are bytes from the disk: invalid UTF-8 in one is written replaced, not thrown.
    out = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The handles must go before the database, which db closes on return.
    for(rocksdb::ColumnFamilyHandle* family : handles)
        db->DestroyColumnFamilyHandle(family);
    return true;
}
} // namespace osn::_details
