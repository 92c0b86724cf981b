#pragma once
// rt::Singleton<T, true>: the process-wide instance of T, made on first use unless the program
// made one itself. Constructing any T (or an object derived from it) registers it as the instance;
// destroying one clears the registration. The registration is a plain pointer: an instance made
// explicitly is to be made before other threads call Get(), and not destroyed while they do.
namespace rt
{
template <typename T, bool ON_DEMAND = true> class Singleton;

template <typename T> class Singleton<T, true>
{
protected:
    // Registers the object while it is being built: the bases before this one are complete, the
    // rest of T not yet, so the sanitizer's dynamic-type check of the cast does not apply.
    __attribute__((no_sanitize("vptr"))) Singleton() { _Ptr() = static_cast<T*>(this); }
    ~Singleton() { _Ptr() = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

public:
    static T*& _Ptr()
    {
        static constinit T* registered = nullptr;
        return registered;
    }
    // Built once, thread-safely, on the first call (retried when its constructor throws) and
    // destroyed at exit; later calls answer the same object even after the registration moved on.
    static T& _Def()
    {
        static T on_demand;
        return on_demand;
    }
    static T& Get()
    {
        T* registered = _Ptr();
        return registered ? *registered : _Def();
    }
};
} // namespace rt
