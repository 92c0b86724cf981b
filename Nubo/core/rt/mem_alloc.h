#pragma once
// Heap blocks behind all owned text and buffers. Guarded blocks are 32-byte aligned and fenced by
// guard bytes checked on release; plain blocks are the heap's own. A per-thread switch decides
// whether a failed allocation throws std::bad_alloc or yields null (it is off in every thread).
#include <cstdint>
#include <new>

namespace rt
{
class PooledAllocator;

namespace _details
{
// The thread's current pooled allocator, or null: while set, every block of this thread comes from
// it and goes back to it. Only PooledAllocator::Apply and Unapply set it.
extern thread_local PooledAllocator* g_pPooledAllocatorOverride;

// Largest data size of a guarded block: the header, guards and data must fit a 32-bit count.
inline constexpr uint64_t GUARDED_BLOCK_MAX = 0xFFFFFFFFull - 41;

void* Malloc32AL(uint64_t size);
void Free32AL(void* data);
void* Malloc8AL(uint64_t size);
void Free8AL(void* block);
} // namespace _details

bool IsMemoryExceptionEnabledInThread();
void EnableMemoryExceptionInThread(bool enable);

// Creates an object on the heap, honouring the thread's memory-exception switch: null on failure
// when the switch is off.
template <typename T, typename... Args> T* New(Args&&... args)
{
    if(IsMemoryExceptionEnabledInThread())
        return new T(static_cast<Args&&>(args)...);
    return new(std::nothrow) T(static_cast<Args&&>(args)...);
}
} // namespace rt
