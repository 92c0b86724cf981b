#pragma once
// osn::ShardedCopyMap: a map of record pointers split into 64 shards by key, each an
// ext::flat_copy_map_ptr held by reference count, so that copying the map copies 64 pointers and
// a change afterwards copies only the one shard it touches. Snapshots of the contact book copied
// for each change thus share every shard the change leaves alone, and readers keep those shards
// warm in their caches.
//
// Iteration visits every entry once, shard by shard; changes go through the key (operator[],
// erase), never through an iterator.
// Threads: const members may run on many threads at once, also while another copy sharing shards
// with this one is changed or destroyed; any other member needs the map alone.
#include "Nubo/core/ext/flat_copy_map.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace osn
{
template <typename K, typename V, typename H = std::hash<K>> class ShardedCopyMap
{
    using Inner = ext::flat_copy_map_ptr<K, V, H>;
    static constexpr unsigned SHARD_BITS = 6;
    static constexpr unsigned SHARDS = 1u << SHARD_BITS;

    struct Shard
    {
        // Maps holding the shard; a holder that finds itself the only one changes it in place.
        std::atomic<uint32_t> refs{1};
        Inner map;
    };

    Shard* _shards[SHARDS] = {}; // null: no entry in that shard yet
    size_t _size = 0;

    // The top bits of the multiplied hash, so that the shard's own table, which uses the low bits
    // of the plain hash, still spreads its keys.
    static unsigned _ShardOf(const K& key)
    {
        return unsigned((uint64_t(H{}(key)) * 0x9E3779B97F4A7C15ull) >> (64 - SHARD_BITS));
    }
    static void _Drop(Shard* shard)
    {
        if(shard && shard->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete shard;
    }
    // The shard, ours alone: copied first when another map still holds it.
    Inner& _Own(unsigned i)
    {
        Shard*& shard = _shards[i];
        if(!shard)
            shard = new Shard;
        else if(shard->refs.load(std::memory_order_acquire) != 1)
        {
            auto* copy = new Shard;
            copy->map = shard->map;
            _Drop(shard);
            shard = copy;
        }
        return shard->map;
    }

public:
    using value_type = typename Inner::value_type;

    class const_iterator
    {
        friend class ShardedCopyMap;
        const ShardedCopyMap* _map;
        unsigned _shard;
        typename Inner::const_iterator _at;

        static const Inner& _Empty()
        {
            static const Inner empty;
            return empty;
        }
        const_iterator(const ShardedCopyMap* map, unsigned shard)
            : _map(map), _shard(shard), _at(_Empty().end())
        {
            _Enter();
        }
        // From the current shard on, to the first shard with an entry left, or the end.
        void _Enter()
        {
            for(; _shard < SHARDS; _shard++)
                if(const Shard* shard = _map->_shards[_shard])
                {
                    _at = shard->map.begin();
                    if(!(_at == shard->map.end()))
                        return;
                }
            _at = _Empty().end();
        }

    public:
        const value_type& operator*() const { return *_at; }
        const value_type* operator->() const { return &*_at; }
        const_iterator& operator++()
        {
            ++_at;
            if(_at == static_cast<const Inner&>(_map->_shards[_shard]->map).end())
            {
                _shard++;
                _Enter();
            }
            return *this;
        }
        bool operator==(const const_iterator& other) const
        {
            return _shard == other._shard && (_shard == SHARDS || _at == other._at);
        }
    };

    ShardedCopyMap() = default;
    ShardedCopyMap(const ShardedCopyMap& other) : _size(other._size)
    {
        for(unsigned i = 0; i < SHARDS; i++)
            if((_shards[i] = other._shards[i]))
                _shards[i]->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ShardedCopyMap& operator=(const ShardedCopyMap& other)
    {
        if(this != &other)
        {
            ShardedCopyMap copy(other);
            swap(copy);
        }
        return *this;
    }
    ~ShardedCopyMap()
    {
        for(Shard* shard : _shards)
            _Drop(shard);
    }

    void swap(ShardedCopyMap& other) noexcept
    {
        for(unsigned i = 0; i < SHARDS; i++)
            std::swap(_shards[i], other._shards[i]);
        std::swap(_size, other._size);
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, SHARDS}; }

    V* get(const K& key) const
    {
        const Shard* shard = _shards[_ShardOf(key)];
        return shard ? shard->map.get(key) : nullptr;
    }
    bool has(const K& key) const
    {
        const Shard* shard = _shards[_ShardOf(key)];
        return shard && shard->map.has(key);
    }

    // As the flat map's: a reserved key is not stored.
    V*& operator[](const K& key)
    {
        Inner& map = _Own(_ShardOf(key));
        size_t before = map.size();
        V*& value = map[key];
        _size += map.size() - before;
        return value;
    }
    size_t erase(const K& key)
    {
        unsigned i = _ShardOf(key);
        if(!_shards[i] || !_shards[i]->map.has(key))
            return 0;
        _size--;
        return _Own(i).erase(key);
    }
};
} // namespace osn
