#pragma once
// jxq::MLT_FileGeometry: how a file of a given size falls into slices of 1280 bytes and blocks of
// 10240 slices, the units both ends of a tunnel file transfer count in. Counts come from the full
// 64-bit size; slice indices count over the whole file.
//
// Threads: a value; any thread.
// On failure: files of 2^32 slices and more are not provided for (their counts wrap).
#include "qmx_net/src/mlt/mlt_packet.h"

#include <algorithm>
#include <cstdint>

namespace jxq
{
struct MLT_FileGeometry
{
    static constexpr uint32_t SLICE_SIZE = MLT_Packet::PKT_FILE_SLICE::fileSliceSize;
    static constexpr uint32_t SLICES_PER_BLOCK = MLT_Packet::PKT_FILE_REQUEST_BLOCK::fileNumSlicesPerBlock;
    static constexpr uint64_t BLOCK_SIZE = MLT_Packet::PKT_FILE_REQUEST_BLOCK::fileBlockSize;

    uint64_t size = 0;

    uint32_t SliceCount() const { return uint32_t((size + SLICE_SIZE - 1) / SLICE_SIZE); }
    uint32_t BlockCount() const { return uint32_t((size + BLOCK_SIZE - 1) / BLOCK_SIZE); }
    // 0 for a slice at or past the end.
    uint32_t SliceLength(uint32_t slice) const
    {
        uint64_t start = uint64_t(slice) * SLICE_SIZE;
        return start >= size ? 0 : uint32_t(std::min<uint64_t>(size - start, SLICE_SIZE));
    }
    // 0 for a block at or past the end.
    uint32_t BlockSliceCount(uint32_t block) const
    {
        uint64_t first = uint64_t(block) * SLICES_PER_BLOCK;
        return first >= SliceCount() ? 0
                                     : uint32_t(std::min<uint64_t>(SliceCount() - first, SLICES_PER_BLOCK));
    }
    // 0 for a block at or past the end.
    uint32_t BlockBytes(uint32_t block) const
    {
        uint64_t start = BlockOffset(block);
        return start >= size ? 0 : uint32_t(std::min<uint64_t>(size - start, BLOCK_SIZE));
    }
    static uint64_t BlockOffset(uint32_t block) { return uint64_t(block) * BLOCK_SIZE; }
};
} // namespace jxq
