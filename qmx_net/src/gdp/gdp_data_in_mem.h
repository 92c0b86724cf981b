#pragma once
// jxq::GdpDataInMem: an assembled item in one 8-byte-aligned block: its hash, its length, and its
// bytes a header's length after the block's start (36 unless a slot asked for more). The block is
// handed to the slot's assembled callback, which owns it from then on and frees it with
// GdpDataInMem::Free.
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>

namespace jxq
{
struct GdpDataInMem
{
    static constexpr uint32_t HEADER_SIZE = 36;

    HashValue Hash;
    uint32_t Length;

    uint8_t* Bytes(uint32_t header = HEADER_SIZE) { return reinterpret_cast<uint8_t*>(this) + header; }
    // A block for `total` item bytes behind `header` bytes and followed by `spare` bytes; null when
    // memory runs out or the sizes pass what one block can hold.
    static GdpDataInMem* Allocate(const HashValue& hash, uint32_t total, uint32_t header, uint32_t spare);
    static void Free(GdpDataInMem* block) { rt::_details::Free8AL(block); }
};
static_assert(sizeof(GdpDataInMem) == GdpDataInMem::HEADER_SIZE);
} // namespace jxq
