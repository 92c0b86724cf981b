/*
 * Maps and unmaps anonymous memory in whole pages, with the page size read once and shared by
 * allocation and release.
 */
#include "Nubo/core/os/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace os
{
namespace _details
{
uint64_t MemoryPageSize()
{
    static const uint64_t size = []
    {
        long page = sysconf(_SC_PAGESIZE);
        return page > 1024 ? uint64_t(page) : 1024;
    }();
    return size;
}
} // namespace _details

namespace
{
uint64_t RoundToPages(uint64_t size)
{
    uint64_t page = _details::MemoryPageSize();
    // With 4096-byte pages, 1 becomes 4096 and 4097 becomes 8192; 0 stays 0.
    return (size + page - 1) / page * page;
}
} // namespace

void* VMAlloc(uint64_t size)
{
    return mmap(nullptr, RoundToPages(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// Rounds as VMAlloc did, so pass the size originally requested.
void VMFree(void* p, uint64_t size) { munmap(p, RoundToPages(size)); }
bool VMLock(void* p, uint64_t size) { return mlock(p, size) == 0; }
bool VMUnlock(void* p, uint64_t size) { return munlock(p, size) == 0; }
} // namespace os
