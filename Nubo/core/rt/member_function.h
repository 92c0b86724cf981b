#pragma once
// rt::__ThisCallMemberFunctionPointer: a member function `R C::f(A...)` of any class C, held as a
// plain value (four words) so that thread objects, packet tables and tick tables can store it
// without knowing C. The holder remembers the signature R(A...) it was made from and is called
// through exactly that signature: Invoke<R(A...)>(obj, args...) on an object that must be a C*
// passed as void*. Invoking it through another signature calls nothing and answers R().
//
// The thread layer's form is `uint32_t C::f(void*)`, called with Call(obj, arg).
#include <cstdint>
#include <cstring>
#include <utility>

namespace rt
{
class __ThisCallMemberFunctionPointer
{
    using Erased = void (*)();
    // Not const, so that no two tags can be folded into one address.
    template <typename SIG> static inline char _signature_tag = 0;

    Erased _invoke = nullptr;
    const void* _signature = nullptr; // the tag of the signature the holder was made from
    alignas(void*) unsigned char _bits[2 * sizeof(void*)] = {};

    template <typename C, typename M, typename R, typename... A>
    static R _Invoke(const __ThisCallMemberFunctionPointer& self, void* obj, A... args)
    {
        M f;
        std::memcpy(&f, self._bits, sizeof(f));
        return (static_cast<C*>(obj)->*f)(std::forward<A>(args)...);
    }

    template <typename C, typename M, typename R, typename... A> void _Hold(M f)
    {
        static_assert(sizeof(f) <= sizeof(_bits), "member function pointer larger than expected");
        using Invoker = R (*)(const __ThisCallMemberFunctionPointer&, void*, A...);
        Invoker invoke = &_Invoke<C, M, R, A...>;
        _invoke = reinterpret_cast<Erased>(invoke);
        _signature = &_signature_tag<R(A...)>;
        std::memcpy(_bits, &f, sizeof(f));
    }

    template <typename SIG> struct _Caller;
    template <typename R, typename... A> struct _Caller<R(A...)>
    {
        template <typename... X>
        static R Call(const __ThisCallMemberFunctionPointer& self, void* obj, X&&... args)
        {
            if(!self.Is<R(A...)>())
                return R();
            using Invoker = R (*)(const __ThisCallMemberFunctionPointer&, void*, A...);
            return reinterpret_cast<Invoker>(self._invoke)(self, obj, std::forward<X>(args)...);
        }
    };

public:
    __ThisCallMemberFunctionPointer() = default;
    template <typename C, typename R, typename... A> __ThisCallMemberFunctionPointer(R (C::*f)(A...))
    {
        _Hold<C, R (C::*)(A...), R, A...>(f);
    }
    template <typename C, typename R, typename... A> __ThisCallMemberFunctionPointer(R (C::*f)(A...) const)
    {
        _Hold<C, R (C::*)(A...) const, R, A...>(f);
    }

    bool IsNull() const { return _invoke == nullptr; }
    // Whether the holder was made from a member of exactly this signature.
    template <typename SIG> bool Is() const { return _signature == &_signature_tag<SIG>; }

    template <typename SIG, typename... X> decltype(auto) Invoke(void* obj, X&&... args) const
    {
        return _Caller<SIG>::Call(*this, obj, std::forward<X>(args)...);
    }
    uint32_t Call(void* obj, void* arg) const { return Invoke<uint32_t(void*)>(obj, arg); }
};
} // namespace rt
