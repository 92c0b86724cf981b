#include "Nubo/core/rt/mem_alloc.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/pooled_alloc.h"

#include <cstdio>
#include <cstring>

namespace rt
{
namespace _details
{
thread_local PooledAllocator* g_pPooledAllocatorOverride = nullptr;

namespace
{
thread_local bool g_IsMemoryExceptionEnabled = false;

// Guard byte i holds first + i: 'a', 'b', ... below the data, 'A', 'B', ... above it.
struct GuardPattern
{
    uint8_t bytes[32];
    constexpr explicit GuardPattern(uint8_t first) : bytes()
    {
        for(int i = 0; i < 32; i++)
            bytes[i] = uint8_t(first + i);
    }
};
constexpr GuardPattern LOW_GUARD(0x61), HIGH_GUARD(0x41);

// The heap behind both kinds of block; with the switch on a failure throws std::bad_alloc.
uint8_t* HeapAllocate(uint64_t size)
{
    auto* block = new(std::nothrow) uint8_t[size];
    if(!block && g_IsMemoryExceptionEnabled)
        throw std::bad_alloc();
    return block;
}

// Guards are 0 to 32 bytes long. They are written and checked as fixed-width words that overlap
// (every byte is covered, some twice with the same value) rather than through calls for a length
// known only at run time: every text and buffer pays for this on each block.
// word(W(), offset) is called for words of type W that cover bytes 0 to count - 1; the answer is
// true when every call answers true.
template <typename WORD> bool EveryGuardWord(unsigned count, WORD&& word)
{
    if(count >= 16)
        return word(uint64_t(), 0) && word(uint64_t(), 8) && word(uint64_t(), count - 16) &&
               word(uint64_t(), count - 8);
    if(count >= 8)
        return word(uint64_t(), 0) && word(uint64_t(), count - 8);
    if(count >= 4)
        return word(uint32_t(), 0) && word(uint32_t(), count - 4);
    for(unsigned i = 0; i < count; i++)
        if(!word(uint8_t(), i))
            return false;
    return true;
}

void WriteGuard(uint8_t* guard, unsigned count, const GuardPattern& pattern)
{
    EveryGuardWord(count, [&](auto w, unsigned at)
                   { return std::memcpy(guard + at, pattern.bytes + at, sizeof(w)), true; });
}

bool GuardIntact(const uint8_t* guard, unsigned count, const GuardPattern& pattern)
{
    return EveryGuardWord(count,
                          [&](auto w, unsigned at)
                          {
                              decltype(w) expected;
                              std::memcpy(&w, guard + at, sizeof(w));
                              std::memcpy(&expected, pattern.bytes + at, sizeof(w));
                              return w == expected;
                          });
}

// Back to where the releasing thread's blocks go: its pooled allocator, or the heap.
void Release(uint8_t* block)
{
    if(g_pPooledAllocatorOverride)
        g_pPooledAllocatorOverride->_Free(block);
    else
        delete[] block;
}

// Kept: the damage report's origin is part of the log format, so it stays fixed.
constexpr os::LogOrigin DAMAGE_REPORT_ORIGIN = {"core/rt/mem_alloc", 177, "Free32AL"};

void ReportDamage(const void* data, bool low, bool high)
{
    char line[96];
    const char* side = low && high ? "Both low and high" : (low ? "Low" : "High");
    std::snprintf(line, sizeof(line), "Abnormal block at 0x%llx, %s boundry was overwritten.",
                  (unsigned long long)(uintptr_t)data, side);
    os::LogWrite(line, DAMAGE_REPORT_ORIGIN, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL);
}
} // namespace

void* Malloc32AL(uint64_t size)
{
    bool too_large = size > GUARDED_BLOCK_MAX;
    if(too_large && !g_pPooledAllocatorOverride && g_IsMemoryExceptionEnabled)
        throw std::bad_alloc();
    if(too_large)
        return nullptr;
    uint8_t* raw = g_pPooledAllocatorOverride
                       ? static_cast<uint8_t*>(g_pPooledAllocatorOverride->Allocate(uint32_t(size + 41)))
                       : HeapAllocate(size + 41);
    if(!raw)
        return nullptr;

    unsigned d = 32 - unsigned((uintptr_t)(raw + 8) % 32);
    std::memcpy(raw, &size, 8);
    uint8_t* data = raw + 8 + d;
    WriteGuard(raw + 8, d - 1, LOW_GUARD);
    data[-1] = uint8_t(d);
    WriteGuard(data + size, 33 - d, HIGH_GUARD);
    return data;
}

void Free32AL(void* p)
{
    if(!p)
        return;
    uint8_t* data = static_cast<uint8_t*>(p);
    unsigned d = data[-1];
    if(d == 0 || d > 32)
        return ReportDamage(p, true, false);

    uint64_t size;
    std::memcpy(&size, data - d - 8, 8);
    // A wild size would send the high-guard check to a wild address: it is low-side damage.
    if(size > GUARDED_BLOCK_MAX)
        return ReportDamage(p, true, false);

    bool low = !GuardIntact(data - d, d - 1, LOW_GUARD);
    bool high = !GuardIntact(data + size, 33 - d, HIGH_GUARD);
    if(low || high)
        return ReportDamage(p, low, high);
    Release(data - d - 8);
}

// On the pooled route a count that does not fit 32 bits fails rather than being cut to a small
// block.
void* Malloc8AL(uint64_t size)
{
    if(!g_pPooledAllocatorOverride)
        return HeapAllocate(size);
    return size > UINT32_MAX ? nullptr : g_pPooledAllocatorOverride->Allocate(uint32_t(size));
}

void Free8AL(void* block)
{
    if(block)
        Release(static_cast<uint8_t*>(block));
}
} // namespace _details

bool IsMemoryExceptionEnabledInThread() { return _details::g_IsMemoryExceptionEnabled; }

void EnableMemoryExceptionInThread(bool enable) { _details::g_IsMemoryExceptionEnabled = enable; }
} // namespace rt
