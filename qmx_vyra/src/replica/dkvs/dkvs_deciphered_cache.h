#pragma once
// osn::DkvsDecipheredCache: the latest readable value of each key of the replicated store, kept
// apart from the blobs so that a value stays readable once its blob is gone (or before its record
// exists) and a public value is read without decrypting. A public value is kept in plain; a
// private one as its blob's ciphertext, sealed with its version's tag secret, which the reader
// opens. Two tables: the value bytes by blob id, and a 48-byte ValueMetadata by store key.
//
// A value replaces the key's cached one only when its timestamp is greater. Blob ids cached when
// the cache opened are refused for any key: such a row may still be referenced.
//
// Threads: any number of readers at once; updates exclusive (one reader-writer lock).
// On failure: Init answers false without both tables; a failed table write makes UpdateCache
// answer false (a value row written before a failed metadata write stays unreferenced).
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_metadata.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace osn
{
class DkvsDecipheredCache
{
public:
    using ValueMetadata = DkvsValueMetadata;

    DkvsDecipheredCache() = default;
    DkvsDecipheredCache(const DkvsDecipheredCache&) = delete;
    DkvsDecipheredCache& operator=(const DkvsDecipheredCache&) = delete;

    // Takes over both families (either may be empty) and reads the metadata table.
    bool Init(ext::RocksDB::_RocksDBIntl&& values, ext::RocksDB::_RocksDBIntl&& metadata);
    void Term();
    bool IsOpen() const { return !_values.IsEmpty() && !_metadata.IsEmpty(); }

    // `length` is the plain value's; sealed data is its padded ciphertext (length rounded up to 16).
    bool UpdateCache(const DkvsKey& key, const void* data, uint32_t length, const HashValue& blob_id,
                     uint64_t timestamp, bool sealed);
    bool GetCacheValueMetadata(const DkvsKey& key, ValueMetadata& out) const;
    // The bytes as stored, with their metadata.
    bool GetCacheValue(const DkvsKey& key, std::string& bytes, ValueMetadata& out) const;
    bool ValueExists(const DkvsKey& key) const;

private:
    ext::RocksDB _values, _metadata;
    mutable os::ReadWriteMutex _lock;
    std::map<DkvsKey, ValueMetadata> _entries;
    std::set<HashValue> _ids_at_open;
};
} // namespace osn
