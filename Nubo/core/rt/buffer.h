#pragma once
// Growable arrays over a storage policy (buffer_storage.h), and non-owning views of elements.
// Element kinds: plain values (trivial types) are left unset when made without arguments and
// copied as bytes; objects are constructed, copied and destroyed one by one. Both kinds are
// relocated as bytes.
#include "Nubo/core/rt/buffer_storage.h"
#include "Nubo/core/rt/xtor.h"

#include <concepts>
#include <new>
#include <type_traits>

namespace rt
{
namespace _details
{
template <typename T> inline constexpr bool _IsPlainValue = std::is_trivial_v<T>;

// Element access shared by buffers and views.
template <typename STG> class BufferElements : public STG
{
public:
    using T = typename STG::ElementType;
    using SIZE = typename STG::SizeType;

    SIZE GetSize() const { return this->_len; }
    bool IsEmpty() const { return this->_len == 0; }
    T* Begin() const { return this->_Data(); }
    T* End() const { return this->_Data() + this->_len; }
    T* begin() const { return Begin(); }
    T* end() const { return End(); }
    T& operator[](SIZE i) const { return this->_Data()[i]; }
};
} // namespace _details

template <typename STG> class BufferOpBase_Ref : public _details::BufferElements<STG>
{
public:
    using typename _details::BufferElements<STG>::T;
    using typename _details::BufferElements<STG>::SIZE;

    // Assigns the first GetSize() elements of src to this view's elements; src must hold as many.
    template <typename SRC> void CopyFrom(const SRC& src)
    {
        for(SIZE i = 0; i < this->_len; i++)
            (*this)[i] = src[i];
    }
};

template <typename T, typename SIZE = uint64_t>
class Buffer_Ref : public BufferOpBase_Ref<_details::BufStgRef<T, SIZE>>
{
public:
    Buffer_Ref() = default;
    Buffer_Ref(const T* p, SIZE count) { this->_p = const_cast<T*>(p), this->_len = count; }
    // The view of any buffer or view of the same element type.
    template <typename BUF>
        requires requires(const BUF& b) {
            {
                b.Begin()
            } -> std::convertible_to<const T*>;
            b.GetSize();
        }
    Buffer_Ref(const BUF& buffer) : Buffer_Ref(buffer.Begin(), SIZE(buffer.GetSize()))
    {
    }
};

template <typename STG> class BufferOpBase : public _details::BufferElements<STG>
{
public:
    using typename _details::BufferElements<STG>::T;
    using typename _details::BufferElements<STG>::SIZE;

    BufferOpBase() = default;
    BufferOpBase(const BufferOpBase& other)
    {
        try
        {
            *this = Buffer_Ref<T, SIZE>(other);
        }
        catch(...)
        {
            _Destroy(0, this->_len);
            throw;
        }
    }
    ~BufferOpBase() { _Destroy(0, this->_len); }

    BufferOpBase& operator=(const BufferOpBase& other) { return *this = Buffer_Ref<T, SIZE>(other); }
    // An element-wise copy of src, growing with spare capacity. When the storage cannot grow, the
    // buffer keeps the elements it could assign.
    BufferOpBase& operator=(const Buffer_Ref<T, SIZE>& src)
    {
        SIZE n = src.GetSize();
        ShrinkSize(n);
        for(SIZE j = 0; j < this->_len; j++)
            (*this)[j] = src[j];
        if(this->_len < n && this->_GrowForAppend(n))
        {
            if constexpr(_details::_IsPlainValue<T>)
                _details::_CopyElementBytes(this->End(), src.Begin() + this->_len, n - this->_len),
                    this->_len = n;
            else
                for(; this->_len < n; this->_len++)
                    new(static_cast<void*>(this->End())) T(src[this->_len]);
        }
        return *this;
    }

    // n elements afterwards, the old contents not carried over: objects are all constructed anew;
    // plain values are set from args, or keep whatever bytes their slots hold. On failure the buffer
    // is empty with its old block.
    template <typename... ARGS> bool SetSizeWith(SIZE n, const ARGS&... args)
    {
        if constexpr(_details::_IsPlainValue<T>)
        {
            if(this->_len < n)
            {
                this->_len = 0; // nothing to carry over when the block moves
                if(!this->_GrowExactly(n))
                    return false;
            }
            this->_len = n;
            if constexpr(sizeof...(ARGS) > 0)
                _Construct(0, n, args...);
            return true;
        }
        else
        {
            if(this->_len < n)
            {
                _Destroy(0, this->_len);
                this->_len = 0;
                return ExpandSizeWith(n, args...);
            }
            ShrinkSize(n);
            _Destroy(0, n);
            this->_len = 0;
            _Construct(0, n, args...);
            return true;
        }
    }

    // Grows to n elements made from args, keeping the existing ones; never shrinks.
    template <typename... ARGS> bool ExpandSizeWith(SIZE n, const ARGS&... args)
    {
        if(this->_len >= n)
            return true;
        if(!this->_GrowExactly(n))
            return false;
        _Construct(this->_len, n, args...);
        return true;
    }

    template <typename... ARGS> bool ChangeSizeWith(SIZE n, const ARGS&... args)
    {
        if(this->_len < n)
            return ExpandSizeWith(n, args...);
        ShrinkSize(n);
        return true;
    }

    // Plain values: new elements are left unset. Objects: as ChangeSizeWith.
    bool ChangeSize(SIZE n)
    {
        if constexpr(_details::_IsPlainValue<T>)
        {
            if(this->_len < n && !this->_GrowExactly(n))
                return false;
            this->_len = n;
            return true;
        }
        else
            return ChangeSizeWith(n);
    }

    void ShrinkSize(SIZE n)
    {
        if(n >= this->_len)
            return;
        _Destroy(n, this->_len);
        this->_len = n;
    }

    // Removes element i (i < GetSize()); the rest keep their order.
    void erase(SIZE i)
    {
        _Destroy(i, i + 1);
        this->_len--;
        T* at = this->Begin() + i;
        std::memmove(static_cast<void*>(at), static_cast<const void*>(at + 1),
                     uint64_t(this->_len - i) * sizeof(T));
    }

    // Appends an element constructed from a. Callers take the growth for granted, so a storage
    // that cannot grow raises std::bad_alloc rather than handing out a slot it does not have.
    template <typename A> T& push_back(const A& a)
    {
        SIZE need;
        if(!_details::_AddCount(this->_len, SIZE(1), need) || !this->_GrowForAppend(need))
            throw std::bad_alloc();
        T* slot = this->End();
        new(static_cast<void*>(slot)) T(a);
        this->_len = need;
        return *slot;
    }

private:
    // Constructs elements from to end and counts each one as it is made.
    // Plain values made without arguments are left unset.
    template <typename... ARGS> void _Construct(SIZE from, SIZE end, const ARGS&... args)
    {
        if constexpr(sizeof...(ARGS) == 0 && _details::_IsPlainValue<T>)
        {
            if(this->_len < end)
                this->_len = end;
        }
        else
            for(SIZE i = from; i < end; i++)
            {
                new(static_cast<void*>(this->Begin() + i)) T(args...);
                if(this->_len < i + 1)
                    this->_len = i + 1;
            }
    }
    void _Destroy(SIZE from, SIZE end)
    {
        if(this->Begin())
            _details::_xtor<!std::is_trivially_destructible_v<T>, T>::dtor(this->Begin() + from,
                                                                           this->Begin() + end);
    }
};
} // namespace rt
