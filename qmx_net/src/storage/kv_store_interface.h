#pragma once
// jxq::itfc::KVStore and jxq::itfc::KVStoreIterator: the key-value store interface through which
// the network modules keep their data. A store maps byte-string keys to byte-string values; a
// paged store keeps values of up to 4 GiB under 32-byte keys in pages of PAGE_SIZE bytes.
//
// Plain stores answer Delete, Set, Get, Has and the iterators; their paged operations do nothing
// (empty ranges, false). Paged stores answer Has, the iterators and the paged operations; their
// Delete does nothing, Set is false and Get empty. Results that hand out bytes point into the
// caller's buffer, or, for iterators, into the iterator until it moves or is released.
//
// Neither class has a virtual destructor: a store, and an iterator, ends with its own Release.
// An iterator must be released before its store, and a factory-made store before its factory.
//
// Threads: a store may be used from several threads at once. An in-memory store serialises every
// call on its lock, and its open iterator keeps every other thread out until it is released (the
// thread that holds it may go on using the store).
// On failure: missing keys, refused operations and storage errors all give an empty range or
// false; an iterator that cannot be made is null.
#include "qmx_net/src/storage/kv_store_key.h"

#include <cstdint>
#include <string>

namespace ext
{
class RocksDB;
} // namespace ext

namespace jxq
{
namespace itfc
{
// The entry an iterator stands on is read without a call through the interface (a walk makes
// one call per entry, Next): each move of an implementation, and its making, stands it on its new
// entry. A value may be named by the string that holds it, read afresh at each GetValue, so a
// value the walking thread sets meanwhile is read as it is now.
class KVStoreIterator
{
public:
    bool IsValid() const { return _valid; }
    // Next from the last entry and Prev from the first leave the iterator not valid.
    virtual void Next() = 0;
    virtual void Prev() = 0;
    // Only while valid.
    KVStoreKey GetKey() const { return _key; }
    KVStoreKey GetValue() const { return _value_text ? KVStoreKey(*_value_text) : _value; }
    virtual void Release() = 0;

protected:
    ~KVStoreIterator() = default;
    void _StandOn(KVStoreKey key, KVStoreKey value)
    {
        _valid = true, _key = key, _value = value, _value_text = nullptr;
    }
    void _StandOn(KVStoreKey key, const std::string& value)
    {
        _valid = true, _key = key, _value = {}, _value_text = &value;
    }
    void _StandOnNothing() { _valid = false, _key = _value = {}, _value_text = nullptr; }

private:
    bool _valid = false;
    KVStoreKey _key, _value;
    const std::string* _value_text = nullptr;
};

class KVStore
{
public:
    static constexpr uint32_t PAGE_SIZE = 262144;
    static constexpr uint32_t PAGED_KEY_SIZE = 32;

    // PAGE_SIZE and PAGED_KEY_SIZE for a paged store, 0 for a plain one.
    virtual uint32_t GetPagedSize() const = 0;
    virtual uint32_t GetPagedKeySize() const = 0;
    virtual void Delete(const KVStoreKey& key) = 0;
    virtual bool Set(const KVStoreKey& key, const KVStoreKey& value) = 0;
    // Sets the key here and other_key in the other store, as one write when both stores are
    // families of one RocksDB database (one write batch), else one Set after the other; false
    // when a write failed.
    virtual bool SetWith(const KVStoreKey& key, const KVStoreKey& value, KVStore& other,
                         const KVStoreKey& other_key, const KVStoreKey& other_value)
    {
        const bool here = Set(key, value);
        return other.Set(other_key, other_value) && here;
    }
    // The RocksDB family of a plain RocksDB store, else null (for SetWith).
    virtual const ext::RocksDB* _GetRocksFamily() const { return nullptr; }
    // The value, copied into buffer.
    virtual KVStoreKey Get(const KVStoreKey& key, std::string& buffer) const = 0;
    virtual bool Has(const KVStoreKey& key) const = 0;
    virtual KVStoreIterator* First() const = 0;
    virtual KVStoreIterator* Last() const = 0;
    // RocksDB stores land on the first key not less than the given one; in-memory stores on that
    // very key only (the iterator is not valid when it is absent).
    virtual KVStoreIterator* Seek(const KVStoreKey& key) const = 0;
    // One page of a paged value, read alone into buffer, and the value's whole length in total.
    virtual KVStoreKey GetPaged(const KVStoreKey& key, uint32_t page, std::string& buffer,
                                uint32_t* total = nullptr) const = 0;
    virtual bool SaveAllPages(const KVStoreKey& key, const KVStoreKey& value) = 0;
    // The whole value, copied into buffer.
    virtual KVStoreKey LoadAllPages(const KVStoreKey& key, std::string& buffer) const = 0;
    virtual void DeleteAllPages(const KVStoreKey& key) = 0;
    virtual void Release() = 0;

protected:
    ~KVStore() = default;
};
} // namespace itfc
} // namespace jxq
