#include "qmx_net/src/gdp/gdp_data_in_mem.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace jxq
{
namespace
{
// A large block is written once from end to end as its item arrives: on huge pages, where the
// system gives them on request, it takes a fault every 2 MiB rather than every 4 KiB.
void AskForHugePages([[maybe_unused]] void* block, [[maybe_unused]] uint64_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uint64_t HUGE_PAGE = 2 << 20;
    if(size < 2 * HUGE_PAGE)
        return;
    const uint64_t start = (reinterpret_cast<uint64_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uint64_t end = (reinterpret_cast<uint64_t>(block) + size) & ~(HUGE_PAGE - 1);
    if(end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // advice only
#endif
}
} // namespace

GdpDataInMem* GdpDataInMem::Allocate(const HashValue& hash, uint32_t total, uint32_t header, uint32_t spare)
{
    // A header too short for the record would have the item overwrite its hash and length.
    if(header < HEADER_SIZE)
        return nullptr;
    const uint64_t size = uint64_t(header) + spare + total;
    auto* block = static_cast<GdpDataInMem*>(rt::_details::Malloc8AL(size));
    if(!block)
        return nullptr;
    AskForHugePages(block, size);
    block->Hash = hash;
    block->Length = total;
    return block;
}
} // namespace jxq
