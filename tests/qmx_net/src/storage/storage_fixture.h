#pragma once
// Helpers of the storage tests: swarm addresses, records released as a whole, value patterns and
// what RocksDB itself says about a database directory.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/storage/kv_store_interface.h"
#include "qmx_net/src/storage/store_record_layout.h"

#include <rocksdb/db.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace storage_testing
{
using jxq::itfc::KVStoreKey;

// The swarm whose 20 bytes count up from first.
inline jxq::DhtAddress Swarm(uint8_t first)
{
    jxq::DhtAddress a;
    for(uint8_t i = 0; i < jxq::DhtAddress::LEN; i++)
        a.Bytes[i] = uint8_t(first + i);
    return a;
}

inline std::string Hex(const jxq::DhtAddress& a) { return jxq::tos(a).Begin(); }

inline jxq::HashValue Hash(uint8_t fill)
{
    jxq::HashValue h;
    std::fill(std::begin(h.Bytes), std::end(h.Bytes), fill);
    return h;
}

// Bytes that differ from place to place and from seed to seed, so that a page read from the wrong
// place or the wrong value shows.
inline std::string Pattern(size_t len, uint32_t seed = 0)
{
    std::string s(len, '\0');
    uint64_t word = 0x9E3779B97F4A7C15ull * (seed + 1);
    for(size_t i = 0; i < len; i += sizeof(word))
    {
        word ^= word << 13, word ^= word >> 7, word ^= word << 17;
        std::memcpy(s.data() + i, &word, std::min(sizeof(word), len - i));
    }
    return s;
}

inline std::string Text(const KVStoreKey& bytes) { return std::string(bytes.View()); }

template <typename R> std::vector<jxq::itfc::KVStore*> Members(const R& record)
{
    std::vector<jxq::itfc::KVStore*> all;
    for(const auto& slot : jxq::_impl::StoreRecordLayout<R>::SLOTS)
        all.push_back(record.*slot.Member);
    return all;
}

template <typename R> void ReleaseAll(R& record)
{
    for(const auto& slot : jxq::_impl::StoreRecordLayout<R>::SLOTS)
        if(jxq::itfc::KVStore* store = std::exchange(record.*slot.Member, nullptr))
            store->Release();
}

template <typename R> bool AllNull(const R& record)
{
    auto all = Members(record);
    return std::all_of(all.begin(), all.end(), [](auto* s) { return s == nullptr; });
}

// The column families RocksDB lists for the database at path, sorted; empty when there is none.
inline std::vector<std::string> Families(const std::string& path)
{
    std::vector<std::string> names;
    if(!rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names).ok())
        return {};
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the database at path exists and nobody holds it open: this process can open it.
inline bool OpensElsewhere(const std::string& path)
{
    ext::RocksStorage other;
    bool opened = other.Open(path.c_str(), ext::ROCKSSTG_DEFAULT, true);
    other.Close();
    return opened;
}
} // namespace storage_testing
