#pragma once
// jxq::MLT_OutgoingFile: one file a peer downloads from us, under its request id. It holds the
// requested block in memory, read once through the reader, and hands out the slices the peer's
// mask says it lacks, smallest first; a lost slice goes back among the pending ones until it is
// acknowledged. Slice indices given out and settled count over the whole file.
//
// Threads: called with the tunnel's lock held.
// On failure: RequestBlock refuses a missing reader, a mask of the wrong size, a block past the
// end, a short read (the block held before stays, untouched) and a block with nothing to send.
#include "qmx_net/src/mlt/mlt_file_geometry.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <cstdint>
#include <memory>
#include <set>

namespace jxq
{
class MLT_OutgoingFile
{
public:
    static constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;

    // The reader is not owned: the tunnel hands it back through OnFileUnrequest.
    MLT_OutgoingFile(const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                     MLT_OutgoingFileReader* reader, uint32_t priority, uint32_t request_id)
        : _hash(hash), _file{size}, _reader(reader), _priority(priority), _request_id(request_id)
    {
    }

    bool RequestBlock(uint32_t block, const uint8_t* mask, uint16_t mask_len);
    // The smallest pending slice, now in flight; false when none is pending.
    bool PullNextSlice(const uint8_t** data, uint16_t* length, uint32_t* slice);
    void OnFileSliceAcked(uint32_t slice);
    void OnFileSliceLost(uint32_t slice);

    MLT_OutgoingFileReader* Reader() const { return _reader; }
    const MLT_TunnelEventHandler::FileHash& Hash() const { return _hash; }
    uint64_t Size() const { return _file.size; }
    uint32_t Priority() const { return _priority; }
    uint32_t RequestId() const { return _request_id; }
    uint32_t CurrentBlock() const { return _block; }
    size_t NumPending() const { return _pending.size(); }
    size_t NumInFlight() const { return _in_flight.size(); }
    uint32_t NumPulled() const { return _pulled; }
    uint32_t NumAcked() const { return _acked; }
    uint32_t NumLost() const { return _lost; }

private:
    MLT_TunnelEventHandler::FileHash _hash;
    MLT_FileGeometry _file;
    MLT_OutgoingFileReader* _reader;
    uint32_t _priority, _request_id;
    uint32_t _block = NO_BLOCK;
    std::unique_ptr<uint8_t[]> _buffer;
    std::set<uint32_t> _pending, _in_flight; // within the current block
    uint32_t _pulled = 0, _acked = 0, _lost = 0;

    // The slice's index within the current block, or false when it lies before it.
    bool _InCurrentBlock(uint32_t slice, uint32_t* k) const;
};
} // namespace jxq
