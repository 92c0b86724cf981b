#pragma once
// A diagnostic log line over one family: entry count and key and value sizes. It is in the social
// library's namespace because that library names it and its log line says it comes from there;
// it sits here because it needs nothing above the storage.
#include "Nubo/core/ext/rocksdb/rocks_db.h"

namespace osn
{
// key_size 0 counts every entry, otherwise only keys of that length; sizes cover every entry.
void SummaryRocksDB(ext::RocksDB& db, rt::String_Ref name, int key_size);
} // namespace osn
