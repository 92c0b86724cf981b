#pragma once
// Page-granular memory: private anonymous mappings, optionally locked in physical memory.
#include <cstdint>

namespace os
{
namespace _details
{
// The system page size, at least 1024.
uint64_t MemoryPageSize();
} // namespace _details

// A readable, writable mapping of size rounded up to whole pages; the system's failure value
// (MAP_FAILED) passes through.
void* VMAlloc(uint64_t size);
void VMFree(void* p, uint64_t size);
bool VMLock(void* p, uint64_t size);
bool VMUnlock(void* p, uint64_t size);
} // namespace os
