#pragma once
// The replicated store's tables in a temporary RocksDB database, for the tests and fuzz targets of
// what writes them; open says whether all of them opened.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"
#include "tests/support/temp_folder.h"

#include <memory>
#include <utility>

namespace dkvs_test
{
struct Tables
{
    testing_support::TempFolder folder;
    ext::RocksStorage storage;
    osn::DkvsBlobTable blobs;
    ext::RocksDB entries, pending;
    bool open = false;

    Tables() { open = Open(); }
    ~Tables() { Close(); }
    bool Open()
    {
        if(!storage.Open((folder / "db").c_str()))
            return false;
        auto blob_family = storage.Get("dkvs.kvpair_value");
        static_cast<ext::RocksDB&>(blobs) = std::move(blob_family);
        auto entry_family = storage.Get("dkvs.kvpair_entry");
        entries = std::move(entry_family);
        auto pending_family = storage.Get("dkvs.pending_pow");
        pending = std::move(pending_family);
        return !blobs.IsEmpty() && !entries.IsEmpty() && !pending.IsEmpty();
    }
    void Close()
    {
        blobs.Empty();
        entries.Empty();
        pending.Empty();
        storage.Close();
    }
};
} // namespace dkvs_test
