#pragma once
// ext::RocksDBStandalone: a database used through its "default" family alone, owning its storage.
// Threads and failures as ext::RocksDB's and ext::RocksStorage's.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

namespace ext
{
class RocksDBStandalone : public RocksDB
{
    RocksStorage _owned_storage;

public:
    RocksDBStandalone() = default;
    ~RocksDBStandalone() { Close(); }

    // False also when the storage opens without its "default" family, which happens when the
    // database holds other families; the storage is then closed again.
    [[nodiscard]] bool Open(const char* path, RocksStorageWriteRobustness robustness = ROCKSSTG_DEFAULT,
                            bool open_existing_only = false, unsigned int file_opening_threads = 2,
                            unsigned int kept_log_files = 1);
    void Close();
};
} // namespace ext
