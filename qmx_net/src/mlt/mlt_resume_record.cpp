/*
 * Translates a download's resume position to and from its stored record, and turns it into a count
 * of bytes; DownloadedBytes goes through Parse first, so WrittenBytes there gets only a position
 * that fits the file.
 */
#include "qmx_net/src/mlt/mlt_resume_record.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
bool MLT_ResumeRecord::Parse(const uint8_t* data, uint32_t length, uint64_t file_size, MLT_ResumeRecord* out)
{
    if(!data || length != SIZE || data[0] != FORMAT)
        return false;
    // Filled locally, so a refused record leaves *out untouched.
    MLT_ResumeRecord r;
    std::memcpy(&r.block, data + 1, 4);
    std::memcpy(&r.written_slices, data + 5, 4);
    MLT_FileGeometry file{file_size};
    // A slice count equal to the block's is accepted: the block is fully written.
    if(r.block >= file.BlockCount() || r.written_slices > file.BlockSliceCount(r.block))
        return false;
    *out = r;
    return true;
}

void MLT_ResumeRecord::Encode(uint8_t out[SIZE]) const
{
    out[0] = FORMAT;
    std::memcpy(out + 1, &block, 4);
    std::memcpy(out + 5, &written_slices, 4);
}

uint64_t MLT_ResumeRecord::WrittenBytes(uint64_t file_size) const
{
    // Only the file's last slice is short, so the written slices cover whole slices up to the end.
    uint64_t start = MLT_FileGeometry::BlockOffset(block);
    // A block starting past the file's end would make the unsigned subtraction wrap.
    return start +
           std::min<uint64_t>(uint64_t(written_slices) * MLT_FileGeometry::SLICE_SIZE, file_size - start);
}

uint64_t MLT_ResumeRecord::DownloadedBytes(const uint8_t* data, uint32_t length, uint64_t file_size)
{
    MLT_ResumeRecord r;
    return Parse(data, length, file_size, &r) ? r.WrittenBytes(file_size) : INVALID;
}
} // namespace jxq
