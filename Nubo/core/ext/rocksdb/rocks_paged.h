#pragma once
// Paged values: a value under a 32-byte key is stored in pages of at most 262144 bytes. Page 0 is
// keyed by the 32 key bytes, page i > 0 by the key and i as a 16-bit big-endian number, so a
// value's pages sort together and in order. Every page starts with the value's total length as
// 32-bit little-endian.
//
// Threads: as the handle's; each thread stages the pages it writes in its own buffer. Pages are
// written one by one, so a reader beside a writer of the same key may see pages of both values.
// On failure: false or null; a page shorter or longer than its header claims is damaged and never
// copied from.
#include "Nubo/core/ext/rocksdb/rocks_db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ext
{
namespace _details
{
constexpr uint32_t PAGED_KEY_SIZE = 32;

// The per-thread staging buffer in which SetPaged assembles each page.
std::vector<uint8_t>& ThreadLocalRocksPagedBaseStoreBuffer();

// A page as stored: the header, then the page's share of the value.
struct ValueInStg
{
    uint8_t TotalLengthLE[4];

    uint32_t GetTotalLength() const
    {
        return uint32_t(TotalLengthLE[0]) | uint32_t(TotalLengthLE[1]) << 8 |
               uint32_t(TotalLengthLE[2]) << 16 | uint32_t(TotalLengthLE[3]) << 24;
    }
    const uint8_t* GetData() const { return TotalLengthLE + sizeof(TotalLengthLE); }
};

// The key-type independent work, on the 32 key bytes.
struct PagedStore
{
    static bool Set(RocksDB& db, const uint8_t* key, const void* data, uint32_t len, uint32_t page_size);
    static const ValueInStg* GetPage(const RocksDB& db, const uint8_t* key, uint16_t page, std::string& out);
    static bool LoadAll(const RocksDB& db, const uint8_t* key, const std::string& page0, void* dest,
                        uint32_t page_size);
    static bool LoadAll(const RocksDB& db, const uint8_t* key, std::string& out, uint32_t page_size);
    static void DeleteAll(RocksDB& db, const uint8_t* key, uint32_t page_size);
    static void DeleteWritten(RocksDB& db, const uint8_t* key, uint16_t last_page);
};

template <typename K, int RESERVED, uint32_t PAGE_SIZE, typename PAGE_NO, typename LEN, typename DB>
class RocksPagedBase : public DB
{
    static_assert(sizeof(K) == PAGED_KEY_SIZE, "paged values are keyed by 32 bytes");
    static_assert(sizeof(PAGE_NO) == 2 && sizeof(LEN) == 4, "the page layout is fixed");

    static const uint8_t* KeyBytes(const K& key) { return reinterpret_cast<const uint8_t*>(&key); }

public:
    // The last pointer is unused (callers pass null).
    [[nodiscard]] bool SetPaged(const K& key, const void* data, LEN len, const void* = nullptr)
    {
        return PagedStore::Set(*this, KeyBytes(key), data, len, PAGE_SIZE);
    }
    // The page as stored (header first) inside out, or null when it is missing.
    const ValueInStg* GetPaged(const K& key, PAGE_NO page, std::string& out) const
    {
        return PagedStore::GetPage(*this, KeyBytes(key), page, out);
    }
    // page0 is the string GetPaged filled for page 0; dest holds the total length.
    [[nodiscard]] bool LoadAllPages(const K& key, const std::string& page0, void* dest) const
    {
        return PagedStore::LoadAll(*this, KeyBytes(key), page0, dest, PAGE_SIZE);
    }
    // The same in one step, into out sized to the total length: each page, page 0 too, is copied
    // once, from where it lies. out is left as it was when page 0 is missing or damaged.
    [[nodiscard]] bool LoadAllPages(const K& key, std::string& out) const
    {
        return PagedStore::LoadAll(*this, KeyBytes(key), out, PAGE_SIZE);
    }
    void DeleteAllPages(const K& key) { PagedStore::DeleteAll(*this, KeyBytes(key), PAGE_SIZE); }
    void _DeleteWrittenPages(const K& key, PAGE_NO last_page)
    {
        PagedStore::DeleteWritten(*this, KeyBytes(key), last_page);
    }
};
} // namespace _details

template <typename K, typename RESERVED = void, uint32_t PAGE_SIZE = 262144,
          typename PAGE_NO = unsigned short, typename LEN = unsigned int>
class RocksDBPaged : public _details::RocksPagedBase<K, 0, PAGE_SIZE, PAGE_NO, LEN, RocksDB>
{
public:
    RocksDBPaged() = default;
    explicit RocksDBPaged(RocksDB::_RocksDBIntl& holder) { RocksDB::operator=(std::move(holder)); }
};
} // namespace ext
