#pragma once
// osn::_details::GetRocksDBStats: a report of a closed RocksDB database: for every column family,
// in the byte order of the names, the number of entries and the sum of their key and value
// lengths, as compact JSON: {"default":{"key_count":0,"total_size":0},...}. It opens the directory
// with RocksDB's own defaults, not the storage wrapper, and for writing, so a database another
// handle holds open is refused by RocksDB's lock.
//
// Threads: re-entrant; one call per database at a time.
// On failure: false, out untouched, after one line on standard error ("ListColumnFamilies
// failed: ..." or "Open DB failed: ..."); a family whose walk ends in an error is reported with
// the counts reached, after an "Iterator error on CF ..." line.
#include <string>

namespace osn::_details
{
bool GetRocksDBStats(const std::string& path, std::string& out);
} // namespace osn::_details
