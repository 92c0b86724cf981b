#pragma once
// Where the elements of a growable array live and how that storage grows. Elements are relocated
// as bytes (one memory copy, no constructor or destructor), so every element type must stay valid
// when moved in memory. Blocks are guarded blocks.
#include "Nubo/core/rt/mem_alloc.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt
{
namespace _details
{
// A block for count elements. A byte size that does not fit 64 bits fails exactly like an
// exhausted heap: the request is passed on as one no guarded block can hold.
template <typename T, typename SIZE> T* _AllocateElements(SIZE count)
{
    uint64_t bytes;
    if(__builtin_mul_overflow(uint64_t(count), sizeof(T), &bytes))
        bytes = UINT64_MAX;
    return static_cast<T*>(Malloc32AL(bytes));
}

template <typename T, typename SIZE> void _CopyElementBytes(T* to, const T* from, SIZE count)
{
    if(count)
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), uint64_t(count) * sizeof(T));
}

// The capacity of growth by appending: the largest of need, 4 and twice the capacity.
template <typename SIZE> SIZE _AppendCapacity(SIZE need, SIZE capacity)
{
    SIZE twice = capacity > SIZE(-1) / 2 ? SIZE(-1) : SIZE(capacity * 2);
    SIZE want = need > twice ? need : twice;
    return want > 4 ? want : SIZE(4);
}

// need = count + k, failing when it does not fit the count type.
template <typename SIZE> bool _AddCount(SIZE count, SIZE k, SIZE& need)
{
    return !__builtin_add_overflow(count, k, &need);
}

// Growth with spare capacity, shared by the adjustable and the embeddable storage. STG provides
// _Data(), _len, _len_reserved and _Adopt(block), which installs a filled block and releases the
// old heap block.
template <typename STG, typename T, typename SIZE> class SpareCapacityGrowth
{
    STG& Stg() { return static_cast<STG&>(*this); }

public:
    SIZE GetCapacity() const { return static_cast<const STG&>(*this)._len_reserved; }

    // Moves the elements to a block of want elements, or of least when want cannot be had. Kept
    // out of line so that appending stays a short loop.
    [[gnu::noinline]] bool _Reallocate(SIZE want, SIZE least)
    {
        T* block = _AllocateElements<T>(want);
        if(!block && want != least)
            block = _AllocateElements<T>(want = least);
        if(!block)
            return false;
        _CopyElementBytes(block, Stg()._Data(), Stg()._len);
        Stg()._Adopt(block);
        Stg()._len_reserved = want;
        return true;
    }

    // Raises the count by k, growing with spare capacity; constructs nothing.
    bool _expand_entries(SIZE k)
    {
        SIZE need;
        if(!_AddCount(Stg()._len, k, need) || !_GrowForAppend(need))
            return false;
        Stg()._len = need;
        return true;
    }

protected:
    bool _GrowExactly(SIZE n) { return n <= GetCapacity() || _Reallocate(n, n); }
    bool _GrowForAppend(SIZE need)
    {
        return need <= GetCapacity() || _Reallocate(_AppendCapacity(need, GetCapacity()), need);
    }
};

// Heap storage with spare capacity: pointer, count, capacity.
template <typename T, typename SIZE = uint64_t>
class BufStgAdjustable : public SpareCapacityGrowth<BufStgAdjustable<T, SIZE>, T, SIZE>
{
    friend class SpareCapacityGrowth<BufStgAdjustable, T, SIZE>;

public:
    using ElementType = T;
    using SizeType = SIZE;

    BufStgAdjustable() = default;
    BufStgAdjustable(const BufStgAdjustable&) = delete;
    ~BufStgAdjustable() { Free32AL(_p); }

protected:
    T* _Data() const { return _p; }
    void _Adopt(T* block)
    {
        Free32AL(_p);
        _p = block;
    }

    T* _p = nullptr;
    SIZE _len = 0;
    SIZE _len_reserved = 0;
};

// Heap storage exactly as large as the last growth asked for: pointer and count only, so every
// growth reallocates.
template <typename T, typename SIZE = uint64_t> class BufStgDynamic
{
public:
    using ElementType = T;
    using SizeType = SIZE;

    BufStgDynamic() = default;
    BufStgDynamic(const BufStgDynamic&) = delete;
    ~BufStgDynamic() { Free32AL(_p); }

    // Makes the block hold at least n elements, exactly n when it must grow; the count stays.
    bool reserve(SIZE n)
    {
        if(_len >= n)
            return true;
        T* block = _AllocateElements<T>(n);
        if(!block)
            return false;
        _CopyElementBytes(block, _p, _len);
        Free32AL(_p);
        _p = block;
        return true;
    }

protected:
    bool _GrowExactly(SIZE n) { return reserve(n); }
    bool _GrowForAppend(SIZE need) { return reserve(need); }
    T* _Data() const { return _p; }

    T* _p = nullptr;
    SIZE _len = 0;
};

// Room for N elements inside the object, then heap storage with spare capacity. The inline area is
// in use exactly when the capacity is N; the heap pointer shares its first bytes.
template <uint32_t N, typename T, typename SIZE = uint64_t>
class BufStgEmbeddable : public SpareCapacityGrowth<BufStgEmbeddable<N, T, SIZE>, T, SIZE>
{
    static_assert(std::is_trivial_v<T>, "embedded elements are plain values");
    static_assert(N * sizeof(T) >= sizeof(T*), "the inline area must hold the heap pointer");
    friend class SpareCapacityGrowth<BufStgEmbeddable, T, SIZE>;

public:
    using ElementType = T;
    using SizeType = SIZE;

    BufStgEmbeddable() {}
    BufStgEmbeddable(const BufStgEmbeddable&) = delete;
    ~BufStgEmbeddable()
    {
        if(!_IsInline())
            Free32AL(_heap);
    }

protected:
    bool _IsInline() const { return _len_reserved == N; }
    T* _Data() const { return _IsInline() ? const_cast<T*>(_inline) : _heap; }
    void _Adopt(T* block)
    {
        if(!_IsInline())
            Free32AL(_heap);
        _heap = block;
    }

    union
    {
        T _inline[N];
        T* _heap;
    };
    SIZE _len_reserved = N;
    SIZE _len = 0;
};

// A view of elements owned elsewhere: pointer and count.
template <typename T, typename SIZE = uint64_t> class BufStgRef
{
public:
    using ElementType = T;
    using SizeType = SIZE;

protected:
    T* _Data() const { return _p; }

    T* _p = nullptr;
    SIZE _len = 0;
};
} // namespace _details
} // namespace rt
