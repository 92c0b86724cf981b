#pragma once
// jxq::_impl::KVStoreIterator<KEY>: a position in the ordered map of an in-memory store. It holds
// the store's lock from its making (by the store) to its Release, so the map cannot change under
// it from another thread.
//
// Threads: the thread that made it; that thread may go on using the store, but must not delete
// the entry the iterator stands on.
// On failure: nothing fails; stepping off either end leaves it not valid.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <iterator>
#include <map>
#include <memory_resource>
#include <string>

namespace jxq
{
namespace _impl
{
// How an in-memory store keys its map: Less (the key order), Lookup (what a key range turns
// into for a search), From (false for a range that can name no entry) and Bytes.
template <typename KEY> struct InMemKeys;

// The map's nodes come from the store's own pool (InMemStoreBase), so they lie side by side rather
// than between their values on the heap: a walk, which reads nodes only, touches far less memory.
template <typename KEY> using InMemMap = std::pmr::map<KEY, std::string, typename InMemKeys<KEY>::Less>;

template <typename KEY> class KVStoreIterator final : public itfc::KVStoreIterator
{
    using Map = InMemMap<KEY>;

public:
    // The lock must be held once for this iterator; Release gives that hold back.
    KVStoreIterator(os::CriticalSection& locked, const Map& map, typename Map::const_iterator at)
        : _lock(locked), _map(map), _at(at)
    {
        _Stand();
    }

    void Next() override
    {
        if(IsValid())
            ++_at, _Stand();
    }
    void Prev() override
    {
        if(IsValid())
            _at = _at == _map.begin() ? _map.end() : std::prev(_at), _Stand();
    }
    void Release() override
    {
        _lock.Unlock();
        delete this;
    }

private:
    ~KVStoreIterator() = default;

    os::CriticalSection& _lock;
    const Map& _map;
    typename Map::const_iterator _at;

    // The node's key and value stay where they are while the node does.
    void _Stand()
    {
        if(_at == _map.end())
            _StandOnNothing();
        else
            _StandOn(InMemKeys<KEY>::Bytes(_at->first), _at->second);
    }
};
} // namespace _impl
} // namespace jxq
