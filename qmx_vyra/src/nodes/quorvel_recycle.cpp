// Storage recycling: the place caches go, the relay drops what it no longer needs, and the node's
// main, cache and relay databases are compacted, each weighted by its size in the progress.
//
// The compaction runs in place, family by family, through the library's own compaction, which the
// running modules' reads and writes may meet: they keep their handles, as the node stays up.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/progress_report.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <rocksdb/db.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace osn
{
namespace
{
constexpr uint32_t CLEAN_SHARE = 20, COMPACT_SHARE = 80;
constexpr uint32_t CORE_SHARE = 99;

struct Database
{
    GlobalStorage::Database db;
    const char* dir;
};
constexpr Database COMPACTED[] = {
    {GlobalStorage::MAIN, "/db/main"},
    {GlobalStorage::CACHE, "/db/cache"},
    {GlobalStorage::RELAY, "/db/rtt"},
};

void CompactInPlace(GlobalStorage& storage, const Database& database)
{
    std::vector<std::string> names;
    const std::string path = storage.GetDataDirectory() + database.dir;
    if(!rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names).ok())
        return;
    const rocksdb::CompactRangeOptions options;
    for(const std::string& name : names)
    {
        if(name == rocksdb::kDefaultColumnFamilyName)
            continue;
        ext::RocksDB::_RocksDBIntl family = storage.GetFamily(database.db, name.c_str());
        if(!family.IsEmpty())
            (void)family.storage->GetDB()->CompactRange(options, family.family, nullptr, nullptr);
    }
}

uint64_t DiskUse(GlobalStorage& storage, const Database& database)
{
    std::error_code error;
    uint64_t total = 0;
    for(const auto& entry :
        std::filesystem::recursive_directory_iterator(storage.GetDataDirectory() + database.dir, error))
        if(entry.is_regular_file(error))
            total += entry.file_size(error);
    return total;
}
} // namespace

void QuorvelFullNode::RecycleStorage(os::ProgressReport& report)
{
    const std::string cache(_cache_dir.Begin(), size_t(_cache_dir.GetLength()));
    for(char locale : {'0', '1', '2'})
        (void)os::File::Remove((cache + "/city_names_" + locale + ".runtime").c_str());
    (void)os::File::Remove((cache + "/ip_ranges_city.runtime").c_str());
    report.SetProgress(1);
    os::ProgressReport::Scope core(CORE_SHARE, report);
    QuorvelCore::RecycleStorage(report);
}

void QuorvelCore::RecycleStorage(os::ProgressReport& report)
{
    {
        os::ProgressReport::Scope clean(CLEAN_SHARE, report);
        if(jxq::MessageRelayCore* relay = _core.GetMessageRelay())
            relay->CleanUnusefulData(report);
    }
    os::ProgressReport::Scope compact(COMPACT_SHARE, report);
    uint64_t sizes[std::size(COMPACTED)], total = 0;
    for(size_t i = 0; i < std::size(COMPACTED); i++)
        total += sizes[i] = DiskUse(_global_storage, COMPACTED[i]);
    report.SetProgressRange(total ? total : 1);
    for(size_t i = 0; i < std::size(COMPACTED); i++)
    {
        os::ProgressReport::Scope one(sizes[i], report);
        CompactInPlace(_global_storage, COMPACTED[i]);
    }
}
} // namespace osn
