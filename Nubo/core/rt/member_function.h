#pragma once
// rt::__ThisCallMemberFunctionPointer: a member function `uint32_t C::f(void*)` of any class C,
// held as a plain value so that thread objects can store it without knowing C. The object it is
// called on must be a C* passed as void*.
#include <cstdint>
#include <cstring>

namespace rt
{
class __ThisCallMemberFunctionPointer
{
    using Invoker = uint32_t (*)(const __ThisCallMemberFunctionPointer& self, void* obj, void* arg);
    Invoker _invoke = nullptr;
    alignas(void*) unsigned char _bits[2 * sizeof(void*)] = {};

    template <typename C> using Member = uint32_t (C::*)(void*);
    template <typename C>
    static uint32_t _Invoke(const __ThisCallMemberFunctionPointer& self, void* obj, void* arg)
    {
        Member<C> f;
        std::memcpy(&f, self._bits, sizeof(f));
        return (static_cast<C*>(obj)->*f)(arg);
    }

public:
    __ThisCallMemberFunctionPointer() = default;
    template <typename C> __ThisCallMemberFunctionPointer(Member<C> f) : _invoke(&_Invoke<C>)
    {
        static_assert(sizeof(f) <= sizeof(_bits), "member function pointer larger than expected");
        std::memcpy(_bits, &f, sizeof(f));
    }

    bool IsNull() const { return _invoke == nullptr; }
    uint32_t Call(void* obj, void* arg) const { return _invoke(*this, obj, arg); }
};
} // namespace rt
