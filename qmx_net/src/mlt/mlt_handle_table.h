#pragma once
// jxq::MLT_HandleTable: the manager's tunnels by handle. Handles are handed out in increasing order
// and never reused, so the tunnels sit in two arrays kept sorted by appending, and a walk goes in
// handle order. A lookup goes through a small open-addressing index from handle to position: one
// probe, with no branch that depends on the handle, where a binary search among thousands of
// tunnels mispredicts about half its steps. Closing a tunnel rebuilds the index, as every later
// position moves.
//
// Threads: none of its own; the caller locks.
// On failure: Find answers null and Remove an empty value for a handle the table does not hold.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace jxq
{
template <typename Value> class MLT_HandleTable
{
public:
    // `handle` is above every handle added before.
    void Add(uint32_t handle, Value value)
    {
        _handles.push_back(handle);
        _values.push_back(std::move(value));
        if(_handles.size() * 2 > _index.size())
            _Reindex();
        else
            _Place(uint32_t(_handles.size() - 1));
    }
    const Value* Find(uint32_t handle) const
    {
        size_t at = _At(handle);
        return at == NONE ? nullptr : &_values[at];
    }
    Value Remove(uint32_t handle)
    {
        size_t at = _At(handle);
        if(at == NONE)
            return Value();
        Value value = std::move(_values[at]);
        _handles.erase(_handles.begin() + std::ptrdiff_t(at));
        _values.erase(_values.begin() + std::ptrdiff_t(at));
        _Reindex();
        return value;
    }
    // In handle order.
    const std::vector<Value>& Values() const { return _values; }

private:
    static constexpr uint32_t NONE = UINT32_MAX; // the position of an empty slot of the index
    // A handle beside its position, so that a probe reads one line of the index.
    struct Slot
    {
        uint32_t handle;
        uint32_t position;
    };

    std::vector<uint32_t> _handles;
    std::vector<Value> _values;
    // At most half the slots used; a power of two of them, or none.
    std::vector<Slot> _index;
    uint32_t _shift = 28; // 32 less the index's bits

    // Fibonacci hashing: consecutive handles land far apart, and so do handles a power of two apart.
    size_t _SlotOf(uint32_t handle) const { return size_t((handle * 0x9E3779B9u) >> _shift); }
    void _Place(uint32_t position)
    {
        size_t mask = _index.size() - 1, slot = _SlotOf(_handles[position]);
        while(_index[slot].position != NONE)
            slot = (slot + 1) & mask;
        _index[slot] = {_handles[position], position};
    }
    void _Reindex()
    {
        size_t slots = std::bit_ceil(std::max<size_t>(_handles.size() * 2, 16));
        _shift = 32 - uint32_t(std::countr_zero(slots));
        _index.assign(slots, Slot{0, NONE});
        for(uint32_t position = 0; position < _handles.size(); position++)
            _Place(position);
    }
    // The position of `handle`, or NONE when it is not held.
    size_t _At(uint32_t handle) const
    {
        if(_index.empty())
            return NONE;
        size_t mask = _index.size() - 1;
        for(size_t slot = _SlotOf(handle);; slot = (slot + 1) & mask)
        {
            const Slot& probe = _index[slot];
            if(probe.position == NONE || probe.handle == handle)
                return probe.position;
        }
    }
};
} // namespace jxq
