/*
 * Serves a file block by block: RequestBlock loads a block and marks the slices to send,
 * PullNextSlice moves them from pending to in flight, and the settlements either finish them or
 * put them back. The two sets count slices within the block, while callers see indices over the
 * whole file.
 */
#include "qmx_net/src/mlt/mlt_outgoing_file.h"

#include <new>

namespace jxq
{
bool MLT_OutgoingFile::RequestBlock(uint32_t block, const uint8_t* mask, uint16_t mask_len)
{
    if(!_reader || !mask || mask_len != MLT_Packet::PKT_FILE_REQUEST_BLOCK::sliceMaskSize ||
       block >= _file.BlockCount())
        return false;
    // A repeated request for the held block skips the read and only adds to the pending slices.
    if(block != _block)
    {
        uint32_t bytes = _file.BlockBytes(block);
        if(bytes == 0)
            return false;
        // A fresh buffer, so a failed read leaves the block held before intact.
        std::unique_ptr<uint8_t[]> fresh(new(std::nothrow) uint8_t[bytes]);
        if(!fresh || _reader->Read(MLT_FileGeometry::BlockOffset(block), bytes, fresh.get()) != bytes)
            return false;
        _buffer = std::move(fresh);
        _block = block;
        // What was pending or in flight belongs to the block left behind.
        _pending.clear();
        _in_flight.clear();
    }
    uint32_t slices = _file.BlockSliceCount(block);
    // A set bit means the peer has the slice. With 4 slices and a first mask byte of 5, bits 0 and
    // 2 are set, so slices 1 and 3 become pending.
    for(uint32_t k = 0; k < slices; ++k)
        if(!(mask[k / 8] & (1u << (k % 8))))
            _pending.insert(k);
    // Unlike the refusals above, false here can come after the block was switched.
    return !_pending.empty();
}

bool MLT_OutgoingFile::PullNextSlice(const uint8_t** data, uint16_t* length, uint32_t* slice)
{
    if(_pending.empty())
        return false;
    uint32_t k = *_pending.begin();
    _pending.erase(_pending.begin());
    _in_flight.insert(k);
    ++_pulled;
    *slice = _block * MLT_FileGeometry::SLICES_PER_BLOCK + k;
    *data = _buffer.get() + uint64_t(k) * MLT_FileGeometry::SLICE_SIZE;
    *length = uint16_t(_file.SliceLength(*slice));
    return true;
}

bool MLT_OutgoingFile::_InCurrentBlock(uint32_t slice, uint32_t* k) const
{
    // A slice of an earlier block is settled too late to matter.
    if(_block == NO_BLOCK || slice < _block * MLT_FileGeometry::SLICES_PER_BLOCK)
        return false;
    *k = slice - _block * MLT_FileGeometry::SLICES_PER_BLOCK;
    return true;
}

void MLT_OutgoingFile::OnFileSliceAcked(uint32_t slice)
{
    uint32_t k;
    if(!_InCurrentBlock(slice, &k))
        return;
    ++_acked;
    _in_flight.erase(k);
}

void MLT_OutgoingFile::OnFileSliceLost(uint32_t slice)
{
    uint32_t k;
    if(!_InCurrentBlock(slice, &k))
        return;
    ++_lost;
    // Only a slice still in flight returns, so one already acknowledged is not sent again.
    if(_in_flight.erase(k))
        _pending.insert(k);
}
} // namespace jxq
