#pragma once
// jxq::MLT_ResumeRecord: the 9 bytes a download keeps with its writer between runs, so an
// interrupted download resumes at its first unwritten slice: format 1, the current block (u32) and
// the number of slices at the start of that block already written (u32), little-endian.
//
// Threads: a value; any thread.
// On failure: Parse and DownloadedBytes refuse a record of the wrong length or format, or one that
// does not fit the file (a block past its end, more slices than the block holds).
#include "qmx_net/src/mlt/mlt_file_geometry.h"

#include <cstdint>

namespace jxq
{
struct MLT_ResumeRecord
{
    static constexpr uint32_t SIZE = 9;
    static constexpr uint8_t FORMAT = 1;
    static constexpr uint64_t INVALID = ~uint64_t(0);

    uint32_t block = 0;
    uint32_t written_slices = 0;

    // False for a record that is not 9 bytes of format 1 or does not fit a file of this size.
    static bool Parse(const uint8_t* data, uint32_t length, uint64_t file_size, MLT_ResumeRecord* out);
    void Encode(uint8_t out[SIZE]) const;
    // The bytes of the file before the first unwritten slice; the record must fit the file.
    uint64_t WrittenBytes(uint64_t file_size) const;
    // What a stored record stands for, or INVALID when it is not valid for that size.
    static uint64_t DownloadedBytes(const uint8_t* data, uint32_t length, uint64_t file_size);
};
} // namespace jxq
