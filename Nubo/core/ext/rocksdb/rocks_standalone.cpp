/*
 * Opens a storage and takes its "default" family into the handle itself, closing the storage again
 * when that family cannot be had.
 */
#include "Nubo/core/ext/rocksdb/rocks_standalone.h"

namespace ext
{
bool RocksDBStandalone::Open(const char* path, RocksStorageWriteRobustness robustness,
                             bool open_existing_only, unsigned int file_opening_threads,
                             unsigned int kept_log_files)
{
    if(!_owned_storage.Open(path, robustness, open_existing_only, file_opening_threads, kept_log_files,
                            ROCKSSTG_CACHE_DEFAULT))
        return false;
    RocksDB::operator=(_owned_storage.Get(rocksdb::kDefaultColumnFamilyName, true));
    if(IsEmpty())
    {
        _owned_storage.Close();
        return false;
    }
    return true;
}

void RocksDBStandalone::Close()
{
    // The handle lets go first, because closing the storage destroys the family and database it
    // points to.
    Empty();
    _owned_storage.Close();
}
} // namespace ext
