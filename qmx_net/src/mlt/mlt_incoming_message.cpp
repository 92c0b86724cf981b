#include "qmx_net/src/mlt/mlt_incoming_message.h"

#include "qmx_net/src/mlt/mlt_outgoing_message.h"

#include <cstring>
#include <new>

namespace jxq
{
MLT_IncomingMessage::MLT_IncomingMessage(uint32_t id, uint32_t length)
    : _id(id), _length(length), _slice_count(MLT_OutgoingMessage::SliceCount(length)),
      // Not zero-filled: every byte is written by its slice before the message is handed out,
      // and the pages of a large message are touched only as its slices arrive.
      _data(new(std::nothrow) uint8_t[length])
{
    if(_data)
        _bitmap.assign((_slice_count + 63) / 64, 0);
}

bool MLT_IncomingMessage::OnRecvMessageSlice(uint32_t index, const uint8_t* data, uint16_t length)
{
    if(!_data || index >= _slice_count)
        return false;
    uint64_t& word = _bitmap[index / 64];
    uint64_t bit = uint64_t(1) << (index % 64);
    if(word & bit)
    {
        _repeated++;
        return false;
    }
    if(length != MLT_OutgoingMessage::SliceLength(_length, index))
        return false;
    std::memcpy(_data.get() + uint64_t(index) * MLT_OutgoingMessage::SLICE_SIZE, data, length);
    word |= bit;
    _received++;
    return true;
}
} // namespace jxq
