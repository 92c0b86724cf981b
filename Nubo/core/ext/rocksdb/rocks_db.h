#pragma once
// ext::RocksDB: the handle of one column family of an ext::RocksStorage, with its reads, writes
// and typed reads; ext::RocksCursor walks a family in key order.
//
// Threads: one handle may be read and written from any number of threads at once (the library
// locks); taking a family over or emptying the handle is not safe beside them. A cursor is used
// by one thread at a time. A cursor or iterator is released before the handle's storage closes.
// On failure: an empty handle (a store that did not open) answers false, null or the fallback;
// a read that fails for another reason than a missing key is logged.
#include "Nubo/core/rt/string_ref.h"

#include <rocksdb/db.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace ext
{
class RocksStorage;

// A key or value handed to the library as its own slice.
struct SliceValue : public rocksdb::Slice
{
    SliceValue(const void* p, uint64_t len) : rocksdb::Slice(static_cast<const char*>(p), size_t(len)) {}
    SliceValue(const rt::String_Ref& text) : rocksdb::Slice(text.Begin(), size_t(text.GetLength())) {}
    SliceValue(const char* text) : SliceValue(rt::String_Ref(text)) {}
    SliceValue(const std::string& s) : rocksdb::Slice(s) {}
};

class RocksDB
{
protected:
    RocksStorage* _storage = nullptr;
    rocksdb::DB* _db = nullptr;
    rocksdb::ColumnFamilyHandle* _family = nullptr;

public:
    // What RocksStorage::Get hands out; a holder destroyed while holding a family gives it back.
    struct _RocksDBIntl
    {
        RocksStorage* storage = nullptr;
        rocksdb::ColumnFamilyHandle* family = nullptr;

        _RocksDBIntl() = default;
        _RocksDBIntl(RocksStorage* storage, rocksdb::ColumnFamilyHandle* cf) : storage(storage), family(cf) {}
        _RocksDBIntl(_RocksDBIntl&& other) noexcept : storage(other.storage), family(other.family)
        {
            other.storage = nullptr, other.family = nullptr;
        }
        _RocksDBIntl& operator=(_RocksDBIntl&&) = delete;
        ~_RocksDBIntl();
        bool IsEmpty() const { return family == nullptr; }
    };

    static const rocksdb::WriteOptions* WriteOptionsDefault;
    static const rocksdb::WriteOptions* WriteOptionsFastRisky;
    static const rocksdb::WriteOptions* WriteOptionsRobust;
    static const rocksdb::ReadOptions* ReadOptionsDefault;

    RocksDB() = default;
    RocksDB(const RocksDB&) = delete;
    RocksDB& operator=(const RocksDB&) = delete;
    ~RocksDB() { Empty(); }

    // Takes the family over; a family held before is not given back.
    RocksDB& operator=(_RocksDBIntl&& holder);
    void Empty();
    bool IsEmpty() const { return _family == nullptr; }
    rocksdb::DB* GetDB() const { return _db; }
    rocksdb::ColumnFamilyHandle* GetCF() const { return _family; }
    // An iterator on the family, not yet positioned; the caller owns it. Null on an empty handle.
    rocksdb::Iterator* NewIterator(const rocksdb::ReadOptions* opt = ReadOptionsDefault) const
    {
        return _db ? _db->NewIterator(*opt, _family) : nullptr;
    }

    // On an empty handle (a store that did not open) every call answers false.
    [[nodiscard]] bool Set(const SliceValue& key, const SliceValue& value,
                           const rocksdb::WriteOptions* opt = WriteOptionsDefault)
    {
        return _db && _db->Put(*opt, _family, key, value).ok();
    }
    // A read that fails for another reason than a missing key (damaged data) is logged.
    [[nodiscard]] bool Get(const SliceValue& key, std::string& value,
                           const rocksdb::ReadOptions* opt = ReadOptionsDefault) const;
    [[nodiscard]] bool Has(const SliceValue& key, const rocksdb::ReadOptions* opt = ReadOptionsDefault) const;
    [[nodiscard]] bool Delete(const SliceValue& key, const rocksdb::WriteOptions* opt = WriteOptionsDefault)
    {
        return _db && _db->Delete(*opt, _family, key).ok();
    }
    // A stored value of exactly sizeof(T) bytes, copied in the machine's byte order; otherwise the
    // output stays untouched.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    [[nodiscard]] bool Get(const SliceValue& key, T* out,
                           const rocksdb::ReadOptions* opt = ReadOptionsDefault) const
    {
        thread_local std::string scratch;
        if(!Get(key, scratch, opt) || scratch.size() != sizeof(T))
            return false;
        std::memcpy(static_cast<void*>(out), scratch.data(), sizeof(T));
        return true;
    }
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    T GetAs(const SliceValue& key, T fallback, const rocksdb::ReadOptions* opt = ReadOptionsDefault) const
    {
        (void)Get(key, &fallback, opt); // a miss leaves the fallback, which is the answer then
        return fallback;
    }
    // True when the family holds no key.
    bool HasNoEntry() const;
};

// Owns a positioned iterator. With a key-size filter only keys of that length are visited; a
// negative size filters the same length but settles backwards (for iterators at the last key).
// A null iterator (from an empty handle) is a cursor that is never valid.
class RocksCursor
{
    int _key_size = 0;
    rocksdb::Iterator* _it = nullptr;

    void SkipForward();
    void SkipBackward();

public:
    RocksCursor(rocksdb::Iterator* it, int key_size = 0);
    ~RocksCursor() { delete _it; }
    RocksCursor(const RocksCursor&) = delete;
    RocksCursor& operator=(const RocksCursor&) = delete;

    bool IsValid() const { return _it && _it->Valid(); }
    rocksdb::Slice Key() const { return _it->key(); }
    rocksdb::Slice Value() const { return _it->value(); }
    void Next();
    void Prev();
    rocksdb::Iterator* GetIterator() const { return _it; }
};

namespace _details
{
// Logs what the library answered to a failed action on a store.
void LogRocksFailure(const char* action, const rocksdb::Status& status);

// Sets the option presets before main runs.
struct __InitRocksDBOptions
{
    __InitRocksDBOptions();
};
} // namespace _details
} // namespace ext
