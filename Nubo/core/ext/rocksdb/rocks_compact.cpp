// Compaction: every family is copied entry by entry into a fresh database beside the storage,
// which then takes the old one's place. The old database is deleted only once the new one is open.
#include "Nubo/core/ext/rocksdb/rocks_compact.h"
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/progress_report.h"
#include "Nubo/core/os/sleep.h"
#include "Nubo/core/rt/string_expr.h"

#include <memory>

namespace ext
{
namespace _details
{
namespace
{
CompactionRename g_rename = os::File::Rename;
} // namespace

void SetCompactionRename(CompactionRename rename) { g_rename = rename ? rename : os::File::Rename; }
} // namespace _details

namespace
{
constexpr int RENAME_ATTEMPTS = 51;
constexpr uint32_t RENAME_PAUSE_MS = 100;

bool MoveWithRetries(const rt::String& from, const rt::String& to, int attempts = RENAME_ATTEMPTS)
{
    for(int i = 0; i < attempts; i++)
    {
        os::Sleep(RENAME_PAUSE_MS);
        if(_details::g_rename(from.Begin(), to.Begin()))
            return true;
    }
    return false;
}

bool NukeAll(const rt::String* paths, int count)
{
    bool all = true;
    for(int i = 0; i < count; i++)
        all = RocksStorage::Nuke(paths[i].Begin()) && all;
    return all;
}

// Copies one family in key order, one write per entry; false on a read or a write error.
bool CopyFamily(rocksdb::DB* from_db, rocksdb::ColumnFamilyHandle* from, rocksdb::DB* to_db,
                rocksdb::ColumnFamilyHandle* to, os::ProgressReport* report)
{
    std::unique_ptr<rocksdb::Iterator> it(from_db->NewIterator(*RocksDB::ReadOptionsDefault, from));
    for(it->SeekToFirst(); it->Valid(); it->Next())
    {
        if(!to_db->Put(*RocksDB::WriteOptionsDefault, to, it->key(), it->value()).ok())
            return false;
        if(report)
        {
            report->progress += double(it->key().size() + it->value().size()) * report->unit_weight;
            report->_InvokeCallback(false);
        }
    }
    return it->status().ok(); // a read error must not pass for the end of the family
}
} // namespace

bool RocksStorage::CopyFamiliesInto(RocksStorage& target, FamilyOptions& remembered,
                                    os::ProgressReport* report)
{
    for(auto& [name, entry] : _families)
    {
        remembered[name] = entry.options;
        target.SetDBOpenOption(name.c_str(), entry.options);
        // Options registered for a family never created, or under a prefix, have nothing to copy.
        if(!entry.handle)
            continue;
        RocksDB::_RocksDBIntl to = target.Get(rt::String_Ref(name), true);
        if(to.IsEmpty() || !CopyFamily(_db, entry.handle, target._db, to.family, report))
            return false;
    }
    // "default" stays out of the table once other families exist, yet it may hold entries.
    return _families.count(rocksdb::kDefaultColumnFamilyName) ||
           CopyFamily(_db, _db->DefaultColumnFamily(), target._db, target._db->DefaultColumnFamily(), report);
}

bool RocksStorage::Reopen(const char* path, const rocksdb::Options& options,
                          const rocksdb::ColumnFamilyOptions& defaults, const FamilyOptions& remembered)
{
    _default_family_options = defaults;
    for(auto& [name, opt] : remembered)
        SetDBOpenOption(name.c_str(), opt);
    return Open(path, &options);
}

bool RocksStorage::Compact(os::ProgressReport* report)
{
    os::CriticalSection::Holder hold(_families_lock);
    if(!_db)
        return false;
    const rt::String dir = _path;
    // The suffixes are appended to the directory text as it was opened.
    rt::String working, finished, obsoleted;
    working = dir + "_compact_working_";
    finished = dir + "_compact_finished_";
    obsoleted = dir + "_compact_obsoleted_";
    const rt::String sides[] = {working, finished, obsoleted};
    if(!NukeAll(sides, 3))
        return false;

    const rocksdb::Options options = _options;
    const rocksdb::ColumnFamilyOptions defaults = _default_family_options;
    if(report)
        report->SetProgressRange(GetDiskOccupation() / 3);

    FamilyOptions remembered;
    {
        RocksStorage copy;
        bool copied = copy.Open(working.Begin(), &options);
        copy._default_family_options = defaults;
        copied = copied && CopyFamiliesInto(copy, remembered, report);
        copy.Close();
        if(!copied || !MoveWithRetries(working, finished))
            return NukeAll(sides, 3), false;
    }

    Close();
    if(!MoveWithRetries(dir, obsoleted))
    {
        // The old database never left its place.
        Reopen(dir.Begin(), options, defaults, remembered);
        return NukeAll(sides, 3), false;
    }
    bool swapped = MoveWithRetries(finished, dir, 1);
    if(swapped && Reopen(dir.Begin(), options, defaults, remembered))
    {
        (void)Nuke(obsoleted.Begin()); // an old copy left behind costs disk space, not data
        return true;
    }

    // Put the old database back; if even that fails it stays whole at the obsoleted path.
    if((swapped && !Nuke(dir.Begin())) || !MoveWithRetries(obsoleted, dir))
        return false;
    Reopen(dir.Begin(), options, defaults, remembered);
    (void)Nuke(finished.Begin()); // the copy that could not take the old one's place
    return false;
}
} // namespace ext
