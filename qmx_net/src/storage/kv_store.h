#pragma once
// jxq::KVStore: the owner of one store, as the modules hold it; it releases the store when it
// ends. GetAs reads fixed-size records.
//
// Threads: as the store it holds; GetAs reads through a buffer of the calling thread.
// On failure: GetAs answers false and leaves the record untouched.
#include "qmx_net/src/storage/kv_store_interface.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace jxq
{
class KVStore
{
public:
    KVStore() = default;
    explicit KVStore(itfc::KVStore* store) : _store(store) {}
    KVStore(KVStore&& other) noexcept : _store(std::exchange(other._store, nullptr)) {}
    KVStore& operator=(KVStore&& other) noexcept
    {
        if(this != &other)
        {
            Empty();
            _store = std::exchange(other._store, nullptr);
        }
        return *this;
    }
    KVStore(const KVStore&) = delete;
    KVStore& operator=(const KVStore&) = delete;
    ~KVStore() { Empty(); }

    // Releases the store held, if any.
    void Empty()
    {
        if(_store)
            std::exchange(_store, nullptr)->Release();
    }
    bool IsEmpty() const { return _store == nullptr; }
    itfc::KVStore* operator->() const { return _store; }
    itfc::KVStore* GetStore() const { return _store; }

    // The value copied into *out when it is exactly sizeof(T) bytes long.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    bool GetAs(const KVStoreData& key, T* out) const
    {
        if(!_store)
            return false;
        std::string& buffer = _ThreadBuffer();
        KVStoreData value = _store->Get(key, buffer);
        if(value.IsEmpty() || value.Size != sizeof(T))
            return false;
        std::memcpy(static_cast<void*>(out), value.Data, sizeof(T));
        return true;
    }

private:
    static std::string& _ThreadBuffer();

    itfc::KVStore* _store = nullptr;
};
} // namespace jxq
