#pragma once
// os::DelayedGarbageCollection: frees objects that other threads may still be reading through a
// pointer they loaded a moment ago. An object is queued with a deleter and a delay, rounded up to
// whole seconds; one background thread, started by the first queuing with a delay, makes a
// deletion pass every second. Deleters run under the bin's lock, so they must not wait for a lock
// whose holder may be queuing an object.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace os
{
namespace _details
{
struct _GarbagItem
{
    void* object;
    void (*deleter)(void*);
    uint32_t due_tick;
};

class _GarbagBin
{
public:
    // Without the thread (tests), the owner makes the passes itself.
    explicit _GarbagBin(bool with_thread = true) : _with_thread(with_thread) {}
    ~_GarbagBin();
    _GarbagBin(const _GarbagBin&) = delete;
    _GarbagBin& operator=(const _GarbagBin&) = delete;

    void DeleteObject(const void* object, uint32_t delay_ms, void (*deleter)(void*));
    // Deletes what is due at the current tick, then advances the tick.
    void Pass();
    // Deletes everything pending, due or not.
    void Flush();
    // Stops the thread, which flushes before it ends.
    void Exit();
    // Exit, and delete at once from then on: for the process's end, when no thread may start.
    void Close();

private:
    std::atomic<uint32_t> _tick{0};
    std::vector<_GarbagItem> _pending;
    CriticalSection _cs;
    Thread _thread;
    bool _with_thread;
    std::atomic<bool> _closed{false};

    static uint32_t _DeletionThread(void* bin);
    void _DeleteWhenTheListCannotGrow(const _GarbagItem& item, uint32_t delay_ms);
};

// The process-wide bin; it lives until the process ends and is closed at exit.
_GarbagBin& GarbageBin();

template <typename T> void _DeleteWithDelete(void* object) { delete static_cast<T*>(object); }
template <typename T> void _ReleaseIn32AL(void* object)
{
    static_cast<T*>(object)->~T();
    rt::_details::Free32AL(object);
}
inline void _Free32AL(void* block) { rt::_details::Free32AL(block); }
} // namespace _details

class DelayedGarbageCollection
{
public:
    // A null object is ignored; a delay of 0 deletes at once on the calling thread.
    static void DeleteObject(const void* object, uint32_t delay_ms, void (*deleter)(void*))
    {
        _details::GarbageBin().DeleteObject(object, delay_ms, deleter);
    }
    template <typename T> static void DeleteObj(T* object, int delay_ms)
    {
        DeleteObject(object, uint32_t(delay_ms), &_details::_DeleteWithDelete<T>);
    }
    // For records built in a 32-byte-aligned block: destroys the record and frees its block.
    template <typename T> static void ReleaseObj(T* object, int delay_ms)
    {
        DeleteObject(object, uint32_t(delay_ms), &_details::_ReleaseIn32AL<T>);
    }
    static void Delete32AL(void* block, int delay_ms)
    {
        DeleteObject(block, uint32_t(delay_ms), &_details::_Free32AL);
    }
    static void Flush() { _details::GarbageBin().Flush(); }
    static void Exit() { _details::GarbageBin().Exit(); }
};
} // namespace os
