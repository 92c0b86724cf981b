#pragma once
// The column families of a closed RocksDB database as RocksDB itself lists them, sorted; empty
// when there is no database at the path.
#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vyra_testing
{
inline std::vector<std::string> ListFamilies(const std::string& path)
{
    std::vector<std::string> names;
    if(!rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names).ok())
        names.clear();
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace vyra_testing
