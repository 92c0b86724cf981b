#pragma once
// Destroying a range of objects in place: the form for element types with a destructor runs it on
// each element in ascending order; the form for plain values does nothing.
#include <type_traits>

namespace rt
{
namespace _details
{
template <bool HAS_DESTRUCTOR, typename T> struct _xtor
{
    static void dtor(T*, T*) {}
};

template <typename T> struct _xtor<true, T>
{
    static void dtor(T* begin, T* end)
    {
        for(; begin < end; begin++)
            begin->~T();
    }
};
} // namespace _details
} // namespace rt
