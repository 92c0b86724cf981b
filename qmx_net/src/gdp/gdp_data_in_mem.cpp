#include "qmx_net/src/gdp/gdp_data_in_mem.h"

namespace jxq
{
GdpDataInMem* GdpDataInMem::Allocate(const HashValue& hash, uint32_t total, uint32_t header, uint32_t spare)
{
    // A header too short for the record would have the item overwrite its hash and length.
    if(header < HEADER_SIZE)
        return nullptr;
    auto* block = static_cast<GdpDataInMem*>(rt::_details::Malloc8AL(uint64_t(header) + spare + total));
    if(!block)
        return nullptr;
    block->Hash = hash;
    block->Length = total;
    return block;
}
} // namespace jxq
