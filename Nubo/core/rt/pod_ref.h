#pragma once
// rt::PodRef<T>: a key that refers to a fixed-size plain value by pointer and compares by that
// value's bytes, keeping 16- to 32-byte keys out of a map's own storage. The null and the all-ones
// pointer are the reserved keys of the open-addressing maps and are never read through.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt
{
template <typename T> struct PodRef
{
    static_assert(std::is_trivially_copyable_v<T>, "PodRef refers to plain values only");
    const T* _p = nullptr;

    PodRef() = default;
    explicit PodRef(const T* p) : _p(p) {}
    explicit PodRef(const T& value) : _p(&value) {}

    static PodRef AllOnes() { return PodRef(reinterpret_cast<const T*>(~uintptr_t(0))); }
    // False for the two reserved pointers, which refer to no value.
    bool RefersToValue() const { return _p && _p != AllOnes()._p; }

    bool operator==(const PodRef& x) const
    {
        if(_p == x._p)
            return true;
        return RefersToValue() && x.RefersToValue() && std::memcmp(_p, x._p, sizeof(T)) == 0;
    }
};
} // namespace rt
