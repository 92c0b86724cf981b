/*
 * Opens a RocksDB database with its column families, hands them out by name, and closes, deletes,
 * renames or measures the store. Open first lists the families on disk, because the library
 * refuses a read-write open that leaves one out, and keeps their handles in _families beside the
 * options registered for names and prefixes. Get serves from that map or creates a family, and the
 * handles in it live until Drop or Close. Options count when a family is opened or created, so
 * they are registered before that.
 */
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_list.h"
#include "Nubo/core/os/sleep.h"

#include <rocksdb/cache.h>
#include <rocksdb/table.h>

#include <vector>

namespace ext
{
namespace
{
constexpr int NUKE_ATTEMPTS = 10;
constexpr int RENAME_ATTEMPTS = 30;
constexpr uint32_t RETRY_PAUSE_MS = 100;

std::string ToStd(const rt::String_Ref& s) { return std::string(s.Begin() ? s.Begin() : "", s.GetLength()); }

// The name up to and including its first ':', empty when it has none.
std::string PrefixOf(const std::string& name)
{
    // For "user:42:x" this gives "user:", the name under which the options of the whole group are
    // looked up.
    size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

// Whether the folder holds any file of a database: its manifests, tables, logs or pointer file.
// A store is created only where there is none, so that a damaged one is never replaced.
bool HoldsDatabaseFiles(const char* path)
{
    os::FileList list;
    list.Populate(path, nullptr, os::FileList::FLAG_SKIPDIR);
    for(uint32_t i = 0; i < list.GetCount(); i++)
    {
        rt::String_Ref name = list.GetFilename(i).SubStr(1); // names begin with '/'
        if(name == "CURRENT" || name.StartsWith("MANIFEST-") || name.EndsWith(".sst") ||
           name.EndsWith(".log") || name.EndsWith(".blob"))
            return true;
    }
    return false;
}

void LogOpenFailure(const char* path, const rocksdb::Status& status)
{
    _details::LogRocksFailure((std::string("open of ") + path + " failed").c_str(), status);
}

std::shared_ptr<rocksdb::TableFactory> TableFactoryFor(RocksStorageCache cache)
{
    // The cache holds 1073741824 bytes, 1 GiB; -1 leaves the shard count to the library, false
    // lets it exceed its capacity rather than fail an insert, and 0.5 reserves half for
    // high-priority blocks. Open puts one factory into both option sets, so families using them
    // share one cache.
    rocksdb::BlockBasedTableOptions table;
    if(cache == ROCKSSTG_CACHE_NONE)
        table.no_block_cache = true;
    else
        table.block_cache = rocksdb::NewLRUCache(1073741824, -1, false, 0.5);
    return std::shared_ptr<rocksdb::TableFactory>(rocksdb::NewBlockBasedTableFactory(table));
}
} // namespace

RocksStorage::RocksStorage() { _default_family_options.OptimizeForSmallDb(); }

bool RocksStorage::Open(const char* path, RocksStorageWriteRobustness robustness, bool open_existing_only,
                        unsigned int file_opening_threads, unsigned int kept_log_files,
                        RocksStorageCache cache)
{
    _options.OptimizeForSmallDb();
    _options.create_if_missing = !open_existing_only;
    _options.create_missing_column_families = !open_existing_only;
    _options.max_file_opening_threads = int(file_opening_threads);
    _options.keep_log_file_num = kept_log_files;
    // 3600000000 microseconds make one hour.
    _options.delete_obsolete_files_period_micros = 3600000000ull;
    switch(robustness)
    {
    case ROCKSSTG_FASTEST:
        _options.use_fsync = false;
        _options.paranoid_checks = false;
        break;
    case ROCKSSTG_DEFAULT: _options.use_fsync = false; break;
    case ROCKSSTG_DURABLE: _options.use_fsync = true; break;
    default: return false;
    }
    // The choice also reaches families opened without registered options.
    if(cache == ROCKSSTG_CACHE_NONE || cache == ROCKSSTG_CACHE_LARGE)
        _default_family_options.table_factory = _options.table_factory = TableFactoryFor(cache);
    return Open(path, &_options);
}

const rocksdb::ColumnFamilyOptions& RocksStorage::ChooseOptions(const std::string& name) const
{
    // An exact entry wins over a prefix entry: "user:42" takes its own options, else those of
    // "user:", else the defaults. The result may refer into _families, so callers hold the lock.
    auto exact = _families.find(name);
    if(exact != _families.end())
        return exact->second.options;
    auto prefix = _families.find(PrefixOf(name));
    return prefix != _families.end() ? prefix->second.options : _default_family_options;
}

bool RocksStorage::Open(const char* path, const rocksdb::Options* options)
{
    if(_db || !path || !*path)
        return false;
    if(options->create_if_missing)
        os::File::CreateDirectories(path, false);
    std::vector<std::string> names;
    rocksdb::Status listed = rocksdb::DB::ListColumnFamilies(*options, path, &names);
    // Listing also fails where no database exists yet. Database files in the folder mean a store
    // that could not be read, which ends the open; otherwise it goes on with "default" alone if
    // creating is allowed.
    if(!listed.ok())
    {
        if(HoldsDatabaseFiles(path))
            return LogOpenFailure(path, listed), false;
        if(!options->create_if_missing)
            return false;
        names = {rocksdb::kDefaultColumnFamilyName};
    }
    if(options != &_options)
        _options = *options;

    // Whether "default" was registered is settled before the loop adds an entry for each listed
    // name, after which it would count as registered whenever listed.
    os::CriticalSection::Holder hold(_families_lock);
    // "default" is reachable only when it is the sole family or was registered before the open.
    bool default_kept = names.size() < 2 || _families.count(rocksdb::kDefaultColumnFamilyName);
    std::vector<rocksdb::ColumnFamilyDescriptor> families;
    for(const std::string& name : names)
    {
        // A prefix entry (a name holding ':' after its first character) or the defaults.
        if(!_families.count(name))
            _families[name].options =
                name.find(':', 1) != std::string::npos ? ChooseOptions(name) : _default_family_options;
        families.emplace_back(name, _families[name].options);
    }
    std::vector<rocksdb::ColumnFamilyHandle*> handles;
    rocksdb::DB* db = nullptr;
    rocksdb::Status opened = rocksdb::DB::Open(rocksdb::DBOptions(_options), path, families, &handles, &db);
    if(!opened.ok())
        return LogOpenFailure(path, opened), false;
    // Handles come back in the order of the descriptors, so index i pairs them with names. The
    // library demands that "default" be opened; when it is not kept, its handle is released here
    // and its entry erased below.
    for(size_t i = 0; i < names.size(); i++)
    {
        if(!default_kept && names[i] == rocksdb::kDefaultColumnFamilyName)
            db->DestroyColumnFamilyHandle(handles[i]);
        else
            _families[names[i]].handle = handles[i];
    }
    if(!default_kept)
        _families.erase(rocksdb::kDefaultColumnFamilyName);
    _db = db;
    _path = path;
    return true;
}

void RocksStorage::SetDBOpenOption(const char* name, const RocksDBOpenOption& opt)
{
    if(!name)
        return;
    os::CriticalSection::Holder hold(_families_lock);
    _families[name].options = opt;
}

RocksDB::_RocksDBIntl RocksStorage::Get(const rt::String_Ref& name, bool create)
{
    if(IsPrefixName(name))
        return {};
    std::string key = ToStd(name);
    os::CriticalSection::Holder hold(_families_lock);
    if(!_db)
        return {};
    auto it = _families.find(key);
    // An entry may hold registered options alone; without a handle its family is not open yet.
    if(it != _families.end() && it->second.handle)
        return {this, it->second.handle};
    if(!create)
        return {};
    rocksdb::ColumnFamilyOptions opt = ChooseOptions(key);
    rocksdb::ColumnFamilyHandle* cf = nullptr;
    if(!_db->CreateColumnFamily(opt, key, &cf).ok())
        return {};
    CFEntry& entry = _families[key];
    entry.handle = cf;
    entry.options = opt;
    return {this, cf};
}

void RocksStorage::Drop(const rt::String_Ref& name)
{
    if(IsPrefixName(name))
        return;
    os::CriticalSection::Holder hold(_families_lock);
    auto it = _families.find(ToStd(name));
    if(!_db || it == _families.end() || !it->second.handle)
        return;
    // The handle is still needed for the drop, so it is destroyed after it. No RocksDB may use the
    // family from then on, and its registered options go with the entry.
    _db->DropColumnFamily(it->second.handle);
    _db->DestroyColumnFamilyHandle(it->second.handle);
    _families.erase(it);
}

// Families stay open in the storage until Drop or Close.
void RocksStorage::_CloseColumnFamily(rocksdb::ColumnFamilyHandle*) {}

void RocksStorage::Close(bool)
{
    if(!_db)
        return;
    {
        os::CriticalSection::Holder hold(_families_lock);
        // Family handles must be destroyed before the database they belong to. Clearing the map
        // also forgets registered options, which a later Open needs registered again.
        for(auto& [name, entry] : _families)
            if(entry.handle)
                _db->DestroyColumnFamilyHandle(entry.handle);
        _families.clear();
    }
    delete _db;
    _db = nullptr;
}

bool RocksStorage::Nuke(const char* path)
{
    if(!os::File::IsExist(path))
        return true;
    for(int attempt = 0; attempt < NUKE_ATTEMPTS; attempt++)
    {
        // DestroyDB removes the database's own files and RemovePath what is left. If either fails,
        // both are repeated, up to 10 attempts with 100 ms after each.
        bool removed = rocksdb::DestroyDB(path, rocksdb::Options()).ok() && os::File::RemovePath(path);
        os::Sleep(RETRY_PAUSE_MS);
        if(removed)
            return true;
    }
    return false;
}

bool RocksStorage::Rename(const char* from, const char* to)
{
    if(!os::File::IsExist(from))
        return false;
    for(int attempt = 0; attempt < RENAME_ATTEMPTS; attempt++)
    {
        if(os::File::Rename(from, to))
            return true;
        // After 30 failed attempts the pauses add up to 3 seconds before the caller gets false.
        os::Sleep(RETRY_PAUSE_MS);
    }
    return false;
}

uint64_t RocksStorage::GetDiskOccupation() const
{
    os::FileList list;
    // The files are listed first and sized afterwards, so the sum is an estimate while the
    // database is writing or compacting.
    list.Populate(_path.Begin(), nullptr, os::FileList::FLAG_RECURSIVE);
    uint64_t total = 0;
    rt::String full;
    for(uint32_t i = 0; i < list.GetCount(); i++)
    {
        list.GetFullpath(i, full);
        total += os::File::GetFileSize(full.Begin());
    }
    return total;
}
} // namespace ext
