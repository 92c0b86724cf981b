#pragma once
// ext::flat_copy_map and ext::flat_copy_map_ptr: open-addressing hash tables of plain keys and
// values whose copy is two block copies of the bucket arrays as they stand (same capacity, same
// layout, tombstones included), never a re-insertion of every entry. Made for snapshots that are
// copied whole for each small change.
//
// Like ext::fast_map, the key type's two reserved keys (ext::key_traits) are never stored: storing
// or erasing one does nothing, finding one answers absent.
// Iterators and references stay valid across erase and across assignment through them; an
// insertion may move every entry.
// Threads: const members may run on many threads at once; any other member needs the table alone.
#include "Nubo/core/ext/key_traits.h"
#include "Nubo/core/rt/hash_functors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace ext
{
template <typename K, typename V, typename H = std::hash<K>> class flat_copy_map
{
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "a flat copy needs plain keys and values");

public:
    struct value_type
    {
        K first;
        V second;
    };
    using key_type = K;
    using mapped_type = V;
    using size_type = size_t;

private:
    enum : uint8_t
    {
        EMPTY,
        FULL,
        ERASED
    };
    static constexpr size_t MIN_CAPACITY = 16;

    uint8_t* _states = nullptr; // one per bucket
    value_type* _buckets = nullptr;
    size_t _capacity = 0; // a power of two, or 0 before the first insertion
    size_t _size = 0;
    size_t _erased = 0;
    H _hash;

    template <typename MAP, typename ENTRY> class _Iterator
    {
        friend class flat_copy_map;
        MAP* _map;
        size_t _at;
        _Iterator(MAP* map, size_t at) : _map(map), _at(at) { _Skip(); }
        void _Skip()
        {
            while(_at < _map->_capacity && _map->_states[_at] != FULL)
                _at++;
        }

    public:
        ENTRY& operator*() const { return _map->_buckets[_at]; }
        ENTRY* operator->() const { return &_map->_buckets[_at]; }
        _Iterator& operator++()
        {
            _at++;
            _Skip();
            return *this;
        }
        bool operator==(const _Iterator& other) const { return _at == other._at; }
    };

public:
    using iterator = _Iterator<flat_copy_map, value_type>;
    using const_iterator = _Iterator<const flat_copy_map, const value_type>;

    flat_copy_map() = default;
    flat_copy_map(const flat_copy_map& other) { _CopyFrom(other); }
    flat_copy_map(flat_copy_map&& other) noexcept { swap(other); }
    flat_copy_map& operator=(const flat_copy_map& other)
    {
        if(this != &other)
        {
            flat_copy_map copy(other);
            swap(copy);
        }
        return *this;
    }
    flat_copy_map& operator=(flat_copy_map&& other) noexcept
    {
        flat_copy_map moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~flat_copy_map() { std::free(_states); }

    void swap(flat_copy_map& other) noexcept
    {
        std::swap(_states, other._states);
        std::swap(_buckets, other._buckets);
        std::swap(_capacity, other._capacity);
        std::swap(_size, other._size);
        std::swap(_erased, other._erased);
        std::swap(_hash, other._hash);
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    size_t bucket_count() const { return _capacity; }
    void clear() { flat_copy_map().swap(*this); }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, _capacity}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, _capacity}; }

    const_iterator find(const K& key) const { return {this, _Find(key)}; }
    iterator find(const K& key) { return {this, _Find(key)}; }
    bool has(const K& key) const { return _Find(key) != _capacity; }
    // The stored value, or the fallback itself when the key is absent.
    const V& get(const K& key, const V& fallback) const
    {
        size_t at = _Find(key);
        return at == _capacity ? fallback : _buckets[at].second;
    }

    // A reserved key is not stored: the answer is a scratch value that no lookup ever sees.
    V& operator[](const K& key)
    {
        if(_IsReserved(key))
        {
            static thread_local V discarded;
            return discarded = V();
        }
        size_t at = _Insert(key, V()).first; // before reading _buckets, which it may move
        return _buckets[at].second;
    }
    std::pair<iterator, bool> insert(const value_type& entry)
    {
        if(_IsReserved(entry.first))
            return {end(), false};
        auto [at, added] = _Insert(entry.first, entry.second);
        return {iterator(this, at), added};
    }

    size_t erase(const K& key)
    {
        size_t at = _Find(key);
        if(at == _capacity)
            return 0;
        _EraseAt(at);
        return 1;
    }
    void erase(const_iterator it) { _EraseAt(it._at); }
    void erase(iterator it) { _EraseAt(it._at); }

private:
    static bool _IsReserved(const K& key)
    {
        return key == key_traits<K>::empty_key() || key == key_traits<K>::deleted_key();
    }

    // Probing visits every bucket of a power-of-two table once: steps of 1, 2, 3 ...
    size_t _Find(const K& key) const
    {
        if(_size == 0 || _IsReserved(key))
            return _capacity;
        size_t mask = _capacity - 1;
        for(size_t at = _hash(key) & mask, step = 1;; at = (at + step++) & mask)
        {
            if(_states[at] == EMPTY)
                return _capacity;
            if(_states[at] == FULL && _buckets[at].first == key)
                return at;
        }
    }

    // The bucket holding the key, and whether it was added (with the given value).
    std::pair<size_t, bool> _Insert(const K& key, const V& value)
    {
        size_t found = _Find(key);
        if(found != _capacity)
            return {found, false};
        if((_size + _erased + 1) * 4 > _capacity * 3)
            _Rehash(_size + 1);
        size_t mask = _capacity - 1;
        size_t at = _hash(key) & mask;
        for(size_t step = 1; _states[at] == FULL; at = (at + step++) & mask)
            ;
        if(_states[at] == ERASED)
            _erased--;
        _states[at] = FULL;
        _buckets[at] = value_type{key, value};
        _size++;
        return {at, true};
    }

    void _EraseAt(size_t at)
    {
        _states[at] = ERASED;
        _erased++;
        _size--;
    }

    // A table with room for the given count at under half load, the erased buckets gone.
    void _Rehash(size_t count)
    {
        size_t capacity = MIN_CAPACITY;
        while(capacity < count * 2)
            capacity *= 2;
        flat_copy_map grown;
        grown._hash = _hash;
        grown._Allocate(capacity);
        std::memset(grown._states, EMPTY, capacity);
        for(const value_type& entry : *this)
            grown._Insert(entry.first, entry.second);
        swap(grown);
    }

    // One block for both arrays, the buckets aligned after the states.
    void _Allocate(size_t capacity)
    {
        size_t offset = (capacity + alignof(value_type) - 1) / alignof(value_type) * alignof(value_type);
        auto* block = static_cast<uint8_t*>(std::malloc(offset + capacity * sizeof(value_type)));
        if(!block)
            throw std::bad_alloc();
        _states = block;
        _buckets = reinterpret_cast<value_type*>(block + offset);
        _capacity = capacity;
    }

    void _CopyFrom(const flat_copy_map& other)
    {
        _hash = other._hash;
        if(other._capacity == 0)
            return;
        _Allocate(other._capacity);
        std::memcpy(_states, other._states, _capacity);
        std::memcpy(static_cast<void*>(_buckets), other._buckets, _capacity * sizeof(value_type));
        _size = other._size;
        _erased = other._erased;
    }
};

// Values point to objects owned by the map's holder; the map never deletes them.
template <typename K, typename V, typename H = std::hash<K>>
class flat_copy_map_ptr : public flat_copy_map<K, V*, H>
{
public:
    V* get(const K& key) const
    {
        auto it = this->find(key);
        return it == this->end() ? nullptr : it->second;
    }
};
} // namespace ext
