#pragma once
// os::ThreadSafeMutable<T>: a value that many threads read often and few change rarely. Readers
// hold a reference-counted immutable snapshot and take a lock only to count themselves in; a
// writer changes a private copy under the writer lock and publishes it in one pointer swap. A
// replaced snapshot goes to deferred deletion at its last release.
//
// Reading: `typename os::ThreadSafeMutable<T>::Snapshot snap(tsm);` then use *snap or snap->.
// Writing: `typename os::ThreadSafeMutable<T>::Updater up(tsm);` then change *up._Clone(); the copy
// is published when the updater ends, unless Revert() discards it.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace os
{
template <typename T> class ThreadSafeMutable;

namespace _details
{
// The calling thread's registration slot: the address of the holder that the next GetImmutable
// on this thread fills.
inline void** RRCD_Holder_GetLastEntry()
{
    static thread_local void* slot = nullptr;
    return &slot;
}

// A reader's hold on one snapshot. Constructed from the value it registers itself and reads at
// once; default-constructed it is the two-step form: Register(), then GetImmutable() right away.
template <typename M> class RRCD_Holder
{
    using TSM = std::remove_cvref_t<M>;
    using Value = typename TSM::value_type;
    typename TSM::RRCD* _held = nullptr;
    const Value* _value = nullptr;

public:
    RRCD_Holder() = default;
    explicit RRCD_Holder(const TSM& tsm)
    {
        Register();
        _value = &tsm.GetImmutable();
    }
    ~RRCD_Holder()
    {
        if(_held)
            _held->Release();
    }
    RRCD_Holder(const RRCD_Holder&) = delete;
    RRCD_Holder& operator=(const RRCD_Holder&) = delete;

    void Register() { *RRCD_Holder_GetLastEntry() = &_held; }
    const Value& operator*() const { return *_value; }
    const Value* operator->() const { return _value; }
};

// A writer's scoped update: holds the writer lock from construction to its end.
template <typename M> class _TSM_Updater
{
    using Value = typename M::value_type;
    using RRCD = typename M::RRCD;
    RRCD* _copy = nullptr;
    M& _target;
    bool _active = true;

public:
    explicit _TSM_Updater(M& target) : _target(target) { target._writer.Lock(); }
    ~_TSM_Updater()
    {
        if(_active)
            _target._EndUpdate(_copy);
    }
    _TSM_Updater(const _TSM_Updater&) = delete;
    _TSM_Updater& operator=(const _TSM_Updater&) = delete;

    // The published value, kept current by the writer lock; looking publishes nothing.
    const Value& _ConstObject() const { return _target._current ? _target._current->_obj : M::_Empty(); }
    // The private copy of the published value, made at the first call; null when it cannot be
    // allocated (or a throw, with the thread's memory exceptions on).
    Value* _Clone()
    {
        if(!_copy)
            _copy = _target._current ? rt::New<RRCD>(_target._current->_obj) : rt::New<RRCD>();
        return _copy ? &_copy->_obj : nullptr;
    }
    // A fresh default value that replaces the published one as a whole.
    Value* _CreateNew()
    {
        delete _copy;
        _copy = rt::New<RRCD>();
        return _copy ? &_copy->_obj : nullptr;
    }
    // Drops the update: no reader has seen the copy, so it goes at once.
    void Revert()
    {
        if(!_active)
            return;
        delete _copy;
        _copy = nullptr;
        _active = false;
        _target._writer.Unlock();
    }
};
} // namespace _details

template <typename T> class ThreadSafeMutable
{
public:
    using value_type = T;
    using Snapshot = _details::RRCD_Holder<ThreadSafeMutable>;
    using Updater = _details::_TSM_Updater<ThreadSafeMutable>;

    struct RRCD
    {
        std::atomic<int> _refs{1}; // the holder's own reference while this snapshot is current
        T _obj;

        RRCD() = default;
        explicit RRCD(const T& obj) : _obj(obj) {}
        void Release()
        {
            if(_refs.fetch_sub(1) == 1)
                DelayedGarbageCollection::DeleteObj(this, 10);
        }
    };

    ThreadSafeMutable() = default;
    ~ThreadSafeMutable() { Clear(); } // snapshots held by readers stay valid
    ThreadSafeMutable(const ThreadSafeMutable&) = delete;
    ThreadSafeMutable& operator=(const ThreadSafeMutable&) = delete;

    // The current value, now also held by the holder registered just before on this thread; the
    // empty value (and no hold) when nothing was published yet.
    const T& GetImmutable() const
    {
        void** slot = _details::RRCD_Holder_GetLastEntry();
        auto* holder = static_cast<RRCD**>(*slot);
        *slot = nullptr;
        CriticalSection::Holder hold(_snapshot);
        if(!_current)
            return _Empty();
        if(holder) // without a registered holder, a reader could not release what it took
        {
            _current->_refs.fetch_add(1);
            *holder = _current;
        }
        return _current->_obj;
    }

    // Drops the current value; readers then see the empty value.
    void Clear()
    {
        CriticalSection::Holder write(_writer);
        CriticalSection::Holder hold(_snapshot);
        if(_current)
            std::exchange(_current, nullptr)->Release();
    }

private:
    friend Updater;
    mutable CriticalSection _writer;
    mutable CriticalSection _snapshot;
    RRCD* _current = nullptr;

    static const T& _Empty()
    {
        static const T empty;
        return empty;
    }

    void _EndUpdate(RRCD* copy)
    {
        if(copy)
        {
            CriticalSection::Holder hold(_snapshot);
            if(RRCD* replaced = std::exchange(_current, copy))
                replaced->Release();
        }
        _writer.Unlock();
    }
};
} // namespace os
