#include "Nubo/core/ext/rocksdb/rocks_summary.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/string.h"
#include "Nubo/core/rt/string_expr.h"

namespace osn
{
namespace
{
// Fixed: readers of the log know the line by this origin.
constexpr os::LogOrigin SUMMARY_ORIGIN = {"qmx_vyra/src/base/util", __LINE__, "SummaryRocksDB"};
} // namespace

void SummaryRocksDB(ext::RocksDB& db, rt::String_Ref name, int key_size)
{
    uint64_t count = 0, key_total = 0, value_total = 0;
    ext::RocksCursor cursor(db.NewIterator(), 0);
    if(rocksdb::Iterator* it = cursor.GetIterator()) // an empty handle has none, and nothing to count
        it->SeekToFirst();
    for(; cursor.IsValid(); cursor.Next())
    {
        if(key_size == 0 || cursor.Key().size() == size_t(key_size))
            count++;
        key_total += cursor.Key().size();
        value_total += cursor.Value().size();
    }
    rt::String line;
    line = rt::String_Ref("SummaryRocksDB(") + name + ")::\tcount:" + count +
           "\tsize:" + (key_total + value_total) + '(' + key_total + '+' + value_total + ')';
    os::LogWrite(line.Begin(), SUMMARY_ORIGIN, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL);
}
} // namespace osn
