#pragma once
// os::ThreadSafeMutable<T>: a value that many threads read often and few change rarely. Readers
// hold an immutable snapshot without a lock: each publishes its hold in a slot of its own thread
// (os/snapshot_hazards.h) and checks that the snapshot is still current. A writer changes a
// private copy under the writer lock and publishes it in one pointer swap, then turns every
// published hold of the snapshot it replaced into a counted reference. A replaced snapshot goes to
// deferred deletion at its last release.
//
// Reading: `typename os::ThreadSafeMutable<T>::Snapshot snap(tsm);` then use *snap or snap->.
// Writing: `typename os::ThreadSafeMutable<T>::Updater up(tsm);` then change *up._Clone(); the copy
// is published when the updater ends, unless Revert() discards it.
// Threads: any number of readers and writers at once; writers take turns on the writer lock.
// On failure: a reader with no free slot (more than eight nested holds on one thread) counts itself
// in under the snapshot lock instead; a copy that cannot be allocated publishes nothing.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/snapshot_hazards.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace os
{
template <typename T> class ThreadSafeMutable;

namespace _details
{
// The calling thread's registration slot: the address of the hold that the next GetImmutable on
// this thread fills.
inline void** RRCD_Holder_GetLastEntry()
{
    static thread_local void* slot = nullptr;
    return &slot;
}

// What a reader holds: a snapshot published in a hazard slot, or a counted reference to it.
template <typename RRCD> struct SnapshotHold
{
    RRCD* snapshot = nullptr;
    HazardSlot* hazard = nullptr; // null for a counted reference

    void Release()
    {
        if(hazard)
        {
            // A writer that replaced the snapshot may have counted this hold; then it is ours to drop.
            bool counted = hazard->exchange(0) & HOLD_COUNTED;
            FreeHazardSlot(hazard);
            if(!counted)
                return;
        }
        if(snapshot)
            snapshot->Release();
    }
};

// A reader's hold on one snapshot. Constructed from the value it registers itself and reads at
// once; default-constructed it is the two-step form: Register(), then GetImmutable() right away.
template <typename M> class RRCD_Holder
{
    using TSM = std::remove_cvref_t<M>;
    using Value = typename TSM::value_type;
    SnapshotHold<typename TSM::RRCD> _held;
    const Value* _value = nullptr;

public:
    RRCD_Holder() = default;
    explicit RRCD_Holder(const TSM& tsm)
    {
        Register();
        _value = &tsm.GetImmutable();
    }
    ~RRCD_Holder() { _held.Release(); }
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
    const Value& _ConstObject() const
    {
        auto* current = _target._current.load(std::memory_order_relaxed);
        return current ? current->_obj : M::_Empty();
    }
    // The private copy of the published value, made at the first call; null when it cannot be
    // allocated (or a throw, with the thread's memory exceptions on).
    Value* _Clone()
    {
        if(!_copy)
        {
            auto* current = _target._current.load(std::memory_order_relaxed);
            _copy = current ? rt::New<RRCD>(current->_obj) : rt::New<RRCD>();
        }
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
        auto* hold = static_cast<_details::SnapshotHold<RRCD>*>(*slot);
        *slot = nullptr;
        if(!hold) // without a registered holder, a reader could not release what it took
        {
            CriticalSection::Holder lock(_snapshot);
            RRCD* current = _current.load(std::memory_order_acquire);
            return current ? current->_obj : _Empty();
        }
        if(_details::HazardSlot* hazard = _details::ClaimHazardSlot())
            if(RRCD* current = _HoldCurrent(*hazard))
            {
                *hold = {current, hazard};
                return current->_obj;
            }
        CriticalSection::Holder lock(_snapshot);
        RRCD* current = _current.load(std::memory_order_acquire);
        if(!current)
            return _Empty();
        current->_refs.fetch_add(1);
        *hold = {current, nullptr};
        return current->_obj;
    }

    // Drops the current value; readers then see the empty value.
    void Clear()
    {
        CriticalSection::Holder write(_writer);
        _Publish(nullptr);
    }

private:
    friend Updater;
    mutable CriticalSection _writer;
    mutable CriticalSection _snapshot;
    std::atomic<RRCD*> _current{nullptr};

    static const T& _Empty()
    {
        static const T empty;
        return empty;
    }

    // Publishes the current snapshot in the hazard slot and checks that it is still current, so
    // that a writer that replaces it afterwards finds the hold; null (slot freed) when there is
    // nothing to hold.
    RRCD* _HoldCurrent(_details::HazardSlot& hazard) const
    {
        RRCD* seen = _current.load(std::memory_order_acquire);
        while(seen)
        {
            hazard.store(reinterpret_cast<uintptr_t>(seen));
            RRCD* now = _current.load();
            if(now == seen)
                return seen;
            // Replaced meanwhile: the writer may have counted the hold already.
            if(hazard.exchange(0) & _details::HOLD_COUNTED)
                seen->Release();
            seen = now;
        }
        _details::FreeHazardSlot(&hazard);
        return nullptr;
    }

    // Swaps in the next snapshot (the writer lock held), then counts every published hold of the
    // replaced one before dropping the value holder's own reference.
    void _Publish(RRCD* next)
    {
        RRCD* replaced;
        {
            CriticalSection::Holder lock(_snapshot);
            replaced = _current.exchange(next);
        }
        if(!replaced)
            return;
        _details::CountHolds(
            replaced, [replaced] { replaced->_refs.fetch_add(1); },
            [replaced] { replaced->_refs.fetch_sub(1); });
        replaced->Release();
    }

    void _EndUpdate(RRCD* copy)
    {
        if(copy)
            _Publish(copy);
        _writer.Unlock();
    }
};
} // namespace os
