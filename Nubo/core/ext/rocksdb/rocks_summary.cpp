#include "Nubo/core/ext/rocksdb/rocks_summary.h"

#include "Nubo/core/os/log.h"

#include <string>

namespace osn
{
void SummaryRocksDB(ext::RocksDB& db, rt::String_Ref name, int key_size)
{
    uint64_t count = 0, key_total = 0, value_total = 0;
    ext::RocksCursor cursor(db.NewIterator(), 0);
    for(cursor.GetIterator()->SeekToFirst(); cursor.IsValid(); cursor.Next())
    {
        if(key_size == 0 || cursor.Key().size() == size_t(key_size))
            count++;
        key_total += cursor.Key().size();
        value_total += cursor.Value().size();
    }
    std::string line = "SummaryRocksDB(" + std::string(name.Begin() ? name.Begin() : "", name.GetLength()) +
                       ")::\tcount:" + std::to_string(count) + "\tsize:" + std::to_string(key_total + value_total) +
                       "(" + std::to_string(key_total) + "+" + std::to_string(value_total) + ")";
    os::LogWrite(line.c_str(), "qmx_vyra/src/base/util", __LINE__, "SummaryRocksDB", 0x302);
}
} // namespace osn
