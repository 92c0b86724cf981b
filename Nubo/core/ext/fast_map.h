#pragma once
// ext::fast_map, ext::fast_map_ptr and ext::fast_set: open-addressing hash tables over sparsehash's
// dense tables, usable as soon as they exist (the key type's reserved keys are installed by the
// constructor). Everything not redefined here is the dense table's own interface.
#include "Nubo/core/ext/key_traits.h"
#include "Nubo/core/rt/hash_functors.h"

#include <sparsehash/dense_hash_map>
#include <sparsehash/dense_hash_set>

#include <utility>

namespace ext
{
namespace _details
{
// The dense table asserts on, or silently corrupts itself with, a reserved key. Keys may come
// from peers, so every entry point that stores or erases by key refuses the reserved ones; finding
// one already answers absent.
template <typename BASE, typename K> class ReservedKeyGuard : public BASE
{
    static const K& _KeyOf(const K& key) { return key; }
    template <typename V> static const K& _KeyOf(const std::pair<const K, V>& entry) { return entry.first; }

protected:
    static bool _IsReserved(const K& key)
    {
        return key == key_traits<K>::empty_key() || key == key_traits<K>::deleted_key();
    }

public:
    using typename BASE::const_iterator;
    using typename BASE::iterator;
    using typename BASE::size_type;
    using typename BASE::value_type;

    ReservedKeyGuard()
    {
        this->set_empty_key(key_traits<K>::empty_key());
        this->set_deleted_key(key_traits<K>::deleted_key());
    }

    bool has(const K& key) const { return BASE::find(key) != BASE::end(); }

    std::pair<iterator, bool> insert(const value_type& entry)
    {
        if(_IsReserved(_KeyOf(entry)))
            return {BASE::end(), false};
        return BASE::insert(entry);
    }
    template <typename IT> void insert(IT first, IT last)
    {
        for(; first != last; ++first)
            insert(*first);
    }

    using BASE::erase; // the iterator forms
    size_type erase(const K& key) { return _IsReserved(key) ? 0 : BASE::erase(key); }
};
} // namespace _details

template <typename K, typename V, typename H = std::hash<K>>
class fast_map : public _details::ReservedKeyGuard<google::dense_hash_map<K, V, H>, K>
{
    using Base = _details::ReservedKeyGuard<google::dense_hash_map<K, V, H>, K>;

public:
    // The stored value, or the fallback itself when the key is absent.
    const V& get(const K& key, const V& fallback) const
    {
        auto it = this->find(key);
        return it == this->end() ? fallback : it->second;
    }
    // A reserved key is not stored: the answer is a scratch value that no lookup ever sees.
    V& operator[](const K& key)
    {
        if(!Base::_IsReserved(key))
            return Base::operator[](key);
        static thread_local V discarded;
        return discarded = V();
    }
};

// Values point to objects owned by the map's holder; the map never deletes them.
template <typename K, typename V, typename H = std::hash<K>> class fast_map_ptr : public fast_map<K, V*, H>
{
public:
    V* get(const K& key) const
    {
        auto it = this->find(key);
        return it == this->end() ? nullptr : it->second;
    }
};

template <typename K, typename H = std::hash<K>>
class fast_set : public _details::ReservedKeyGuard<google::dense_hash_set<K, H>, K>
{
};
} // namespace ext
