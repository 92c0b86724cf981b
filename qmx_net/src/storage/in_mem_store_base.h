#pragma once
// jxq::_impl::InMemStoreBase: what the plain and the paged in-memory store share: the ordered map,
// the re-entrant lock every call takes, existence tests and the iterators, which keep the lock
// until their Release. Seek finds the exact key only.
//
// Threads: every call serialised on the store's lock.
// On failure: an iterator that cannot be made is null, and the lock is given back.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/storage/in_mem_iterator.h"

#include <memory_resource>
#include <new>

namespace jxq
{
namespace _impl
{
// BASE is PlainKVStore or PagedKVStore.
template <typename BASE, typename KEY> class InMemStoreBase : public BASE
{
protected:
    using Keys = InMemKeys<KEY>;
    using Map = InMemMap<KEY>;
    using Lookup = typename Keys::Lookup;

public:
    bool Has(const itfc::KVStoreKey& key) const override
    {
        Lookup k;
        if(!Keys::From(key, k))
            return false;
        os::CriticalSection::Holder hold(_lock);
        return _map.find(k) != _map.end();
    }
    itfc::KVStoreIterator* First() const override
    {
        return _Open([this] { return _map.begin(); });
    }
    itfc::KVStoreIterator* Last() const override
    {
        return _Open([this] { return _map.empty() ? _map.end() : std::prev(_map.end()); });
    }
    itfc::KVStoreIterator* Seek(const itfc::KVStoreKey& key) const override
    {
        Lookup k;
        bool named = Keys::From(key, k);
        return _Open([&] { return named ? _map.find(k) : _map.end(); });
    }

protected:
    InMemStoreBase() = default;
    ~InMemStoreBase() = default;

    // The whole value under the key, copied into buffer.
    itfc::KVStoreKey _Fetch(const itfc::KVStoreKey& key, std::string& buffer) const
    {
        Lookup k;
        if(!Keys::From(key, k))
            return {};
        os::CriticalSection::Holder hold(_lock);
        auto it = _map.find(k);
        if(it == _map.end())
            return {};
        buffer = it->second;
        return itfc::KVStoreKey(buffer.data(), uint32_t(buffer.size()));
    }
    // Inserts or replaces; false for a key that names no entry, or when memory runs out.
    bool _Put(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value)
    {
        Lookup k;
        if(!Keys::From(key, k))
            return false;
        os::CriticalSection::Holder hold(_lock);
        try
        {
            auto it = _map.lower_bound(k);
            if(it != _map.end() && !_map.key_comp()(k, it->first))
                it->second.assign(value.View());
            else
                _map.emplace_hint(it, KEY(k), value.View());
        }
        catch(const std::bad_alloc&)
        {
            return false;
        }
        return true;
    }
    void _Erase(const itfc::KVStoreKey& key)
    {
        Lookup k;
        if(!Keys::From(key, k))
            return;
        os::CriticalSection::Holder hold(_lock);
        auto it = _map.find(k);
        if(it != _map.end())
            _map.erase(it);
    }

    // Locks the store, then places a new iterator where position() says.
    template <typename POSITION> itfc::KVStoreIterator* _Open(POSITION&& position) const
    {
        _lock.Lock();
        auto* it = new(std::nothrow) KVStoreIterator<KEY>(_lock, _map, position());
        if(!it)
            _lock.Unlock();
        return it;
    }

    mutable os::CriticalSection _lock;
    // Unsynchronised: only ever used under _lock. A node freed by an erase serves the next insert;
    // the pool's memory goes back when the store is released.
    std::pmr::unsynchronized_pool_resource _nodes;
    Map _map{&_nodes};
};
} // namespace _impl
} // namespace jxq
