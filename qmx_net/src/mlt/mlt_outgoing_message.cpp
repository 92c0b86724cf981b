/*
 * Tracks a message's slices by index: each goes from never sent to in flight, then is either
 * acknowledged or lost and pulled again.
 */
#include "qmx_net/src/mlt/mlt_outgoing_message.h"

#include <algorithm>

namespace jxq
{
MLT_OutgoingMessage::MLT_OutgoingMessage(const uint8_t* data, uint32_t length, void* context,
                                         uint32_t priority, uint32_t id)
    : _data(data), _length(length), _slice_count(SliceCount(length)), _context(context), _priority(priority),
      _id(id)
{
}

uint16_t MLT_OutgoingMessage::SliceLength(uint32_t length, uint32_t index)
{
    // Computed in 64 bits so a large index cannot wrap. For 3000 bytes, index 2 starts at 2560 and
    // gets 440; index 3 starts past the end and gets 0.
    uint64_t start = uint64_t(index) * SLICE_SIZE;
    return start >= length ? 0 : uint16_t(std::min<uint64_t>(length - start, SLICE_SIZE));
}

bool MLT_OutgoingMessage::PullNextSlice(const uint8_t*& data, uint16_t& length, uint32_t& index)
{
    if(!_lost.empty())
        index = *_lost.begin(), _lost.erase(_lost.begin());
    else if(_next_new < _slice_count)
        index = _next_new++;
    else
        return false;
    data = _data + uint64_t(index) * SLICE_SIZE;
    length = SliceLength(_length, index);
    _in_flight.insert(index);
    _pulls++;
    return true;
}

void MLT_OutgoingMessage::OnSliceAcked(uint32_t index)
{
    if(_in_flight.erase(index))
        _acked++;
}

void MLT_OutgoingMessage::OnSliceLost(uint32_t index)
{
    if(!_in_flight.erase(index))
        return;
    _lost.insert(index);
    _losses++;
}

void MLT_OutgoingMessage::ResetProgress()
{
    _next_new = 0;
    _acked = _losses = _pulls = 0;
    // Settlements of earlier sends now find nothing, unless their slice has been pulled again.
    _in_flight.clear();
    _lost.clear();
}
} // namespace jxq
