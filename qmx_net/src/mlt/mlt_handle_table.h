#pragma once
// jxq::MLT_HandleTable: the manager's tunnels by handle. Handles are handed out in increasing order
// and never reused, so the table is two arrays kept sorted by appending: a lookup is a binary
// search over the dense array of handles, which stays in cache among thousands of tunnels where
// a tree's nodes would each be a miss, and a walk goes in handle order.
//
// Threads: none of its own; the caller locks.
// On failure: Find answers null and Remove an empty value for a handle the table does not hold.
#include <algorithm>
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
    }
    const Value* Find(uint32_t handle) const
    {
        size_t at = _At(handle);
        return at == _handles.size() ? nullptr : &_values[at];
    }
    Value Remove(uint32_t handle)
    {
        size_t at = _At(handle);
        if(at == _handles.size())
            return Value();
        Value value = std::move(_values[at]);
        _handles.erase(_handles.begin() + std::ptrdiff_t(at));
        _values.erase(_values.begin() + std::ptrdiff_t(at));
        return value;
    }
    // In handle order.
    const std::vector<Value>& Values() const { return _values; }

private:
    std::vector<uint32_t> _handles;
    std::vector<Value> _values;

    // The index of `handle`, or the size when it is not held.
    size_t _At(uint32_t handle) const
    {
        auto it = std::lower_bound(_handles.begin(), _handles.end(), handle);
        return it != _handles.end() && *it == handle ? size_t(it - _handles.begin()) : _handles.size();
    }
};
} // namespace jxq
