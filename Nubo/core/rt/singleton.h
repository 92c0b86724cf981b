#pragma once
// rt::Singleton<T, true>: the process-wide instance of T, made on first use unless the program
// made one itself. Constructing any T (or an object derived from it) registers it as the instance;
// destroying one clears the registration. An instance made explicitly is to be made before other
// threads call Get(), and not destroyed while they do.
#include <atomic>

namespace rt
{
template <typename T, bool ON_DEMAND = true> class Singleton;

template <typename T> class Singleton<T, true>
{
protected:
    // Registers the object while it is being built: the bases before this one are complete, the
    // rest of T not yet, so the sanitizer's dynamic-type check of the cast does not apply. The
    // on-demand instance is registered only once it is whole, since other threads may be asking;
    // until then only the thread building it reaches it, so the rest of T may call Get().
    __attribute__((no_sanitize("vptr"))) Singleton()
    {
        if(_building_on_demand)
            _being_built = static_cast<T*>(this);
        else
            _Ptr().store(static_cast<T*>(this));
    }
    ~Singleton() { _Ptr().store(nullptr); }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

public:
    static std::atomic<T*>& _Ptr()
    {
        static constinit std::atomic<T*> registered = nullptr;
        return registered;
    }
    // Built once, thread-safely, on the first call (retried when its constructor throws) and
    // destroyed at exit; later calls answer the same object even after the registration moved on.
    static T& _Def()
    {
        static T& on_demand = _BuildOnDemand();
        return on_demand;
    }
    static T& Get()
    {
        if(T* building = _being_built)
            return *building;
        T* registered = _Ptr().load();
        return registered ? *registered : _Def();
    }

private:
    static thread_local inline bool _building_on_demand = false;
    static thread_local inline T* _being_built = nullptr;

    struct _OnDemandScope
    {
        _OnDemandScope() { _building_on_demand = true; }
        ~_OnDemandScope() { _building_on_demand = false, _being_built = nullptr; }
    };
    static T& _BuildOnDemand()
    {
        static T instance = (_OnDemandScope(), T());
        _Ptr().store(&instance);
        return instance;
    }
};
} // namespace rt
