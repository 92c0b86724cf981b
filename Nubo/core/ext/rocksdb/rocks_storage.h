#pragma once
// ext::RocksStorage: one RocksDB database directory opened with the system's option set, with a
// table of its column families by name. Options may be registered for a family, or under a
// prefix name ending in ':', before the family exists.
//
// Threads: the family table is locked, so any thread may Get, Drop or register options at once,
// and reads and writes through the handles go to the library, which is thread safe. Open, Close
// and Compact are not: no handle may be used while they run. Every handle and iterator taken from
// a store is released before the store is closed or destroyed.
// On failure: Open answers false and logs the library's status text. A store is created only in
// a missing folder or one without database files, so a damaged store is never replaced.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"

#include <rocksdb/options.h>

#include <string>
#include <unordered_map>

namespace os
{
class ProgressReport;
}

namespace ext
{
enum RocksStorageWriteRobustness : int
{
    ROCKSSTG_FASTEST = 0, // no fsync, no paranoid checks
    ROCKSSTG_DEFAULT = 1, // no fsync
    ROCKSSTG_DURABLE = 2, // fsync
};

enum RocksStorageCache : int
{
    ROCKSSTG_CACHE_NONE = 0,
    ROCKSSTG_CACHE_DEFAULT = 1,
    ROCKSSTG_CACHE_LARGE = 2, // a 1 GiB LRU block cache
};

struct RocksDBOpenOption : public rocksdb::ColumnFamilyOptions
{
    RocksDBOpenOption() = default;
    RocksDBOpenOption(const rocksdb::ColumnFamilyOptions& opt) : rocksdb::ColumnFamilyOptions(opt) {}
    // Kept for callers that tune families for point reads: it changes nothing.
    RocksDBOpenOption& PointLookup(unsigned int) { return *this; }
};

class RocksStorage
{
public:
    struct CFEntry
    {
        rocksdb::ColumnFamilyHandle* handle = nullptr; // null while only registered
        rocksdb::ColumnFamilyOptions options;
    };

    RocksStorage();
    ~RocksStorage() { Close(); }
    RocksStorage(const RocksStorage&) = delete;
    RocksStorage& operator=(const RocksStorage&) = delete;

    [[nodiscard]] bool Open(const char* path, RocksStorageWriteRobustness robustness = ROCKSSTG_DEFAULT,
                            bool open_existing_only = false, unsigned int file_opening_threads = 2,
                            unsigned int kept_log_files = 1,
                            RocksStorageCache cache = ROCKSSTG_CACHE_DEFAULT);
    [[nodiscard]] bool Open(const char* path, const rocksdb::Options* options);
    bool IsOpen() const { return _db != nullptr; }
    void SetDBOpenOption(const char* name, const RocksDBOpenOption& opt);
    RocksDB::_RocksDBIntl Get(const rt::String_Ref& name, bool create = true);
    void Drop(const rt::String_Ref& name);
    void _CloseColumnFamily(rocksdb::ColumnFamilyHandle* cf);
    // Kept: the flag is part of the interface and has no effect.
    void Close(bool = false);

    // Shrinks the open storage by copying every family into a fresh database beside it and
    // swapping the directories. Every family handle taken before is invalid afterwards. On failure
    // the old data is kept, and the storage is open again wherever the old database could be put
    // back in place. The report, when given, advances by the bytes copied.
    [[nodiscard]] bool Compact(os::ProgressReport* report = nullptr);

    [[nodiscard]] static bool Nuke(const char* path);
    [[nodiscard]] static bool Rename(const char* from, const char* to);
    uint64_t GetDiskOccupation() const;

    rocksdb::DB* GetDB() const { return _db; }
    const rt::String& GetDirectory() const { return _path; }
    const rocksdb::Options& GetOptions() const { return _options; }

protected:
    // The options for a family that is opened or created now: exact entry, else prefix entry.
    const rocksdb::ColumnFamilyOptions& ChooseOptions(const std::string& name) const;
    using FamilyOptions = std::unordered_map<std::string, rocksdb::ColumnFamilyOptions>;
    bool CopyFamiliesInto(RocksStorage& target, FamilyOptions& remembered, os::ProgressReport* report);
    bool Reopen(const char* path, const rocksdb::Options& options,
                const rocksdb::ColumnFamilyOptions& defaults, const FamilyOptions& remembered);
    static bool IsPrefixName(const rt::String_Ref& name) { return name.IsEmpty() || name.Last() == ':'; }

    rocksdb::ColumnFamilyOptions _default_family_options;
    rocksdb::DB* _db = nullptr;
    rt::String _path;
    rocksdb::Options _options;
    std::unordered_map<std::string, CFEntry> _families;
    os::CriticalSection _families_lock;
};
} // namespace ext
