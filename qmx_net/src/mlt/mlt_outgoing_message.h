#pragma once
// jxq::MLT_OutgoingMessage: one queued message, cut into slices of 1280 bytes that point into the
// caller's buffer (lent, not copied, until OnMessageSent). It hands out slices to send, lost ones
// first, and keeps which are in flight, which were lost and how many were pulled, acknowledged
// and lost.
//
// Threads: used under its tunnel's lock.
// On failure: settling an index that is not in flight is ignored.
#include "qmx_net/src/mlt/mlt_packet.h"

#include <cstdint>
#include <set>

namespace jxq
{
class MLT_OutgoingMessage
{
public:
    static constexpr uint32_t SLICE_SIZE = MLT_Packet::PKT_MESSAGE_DATA_SLICE::messageSliceSize;

    MLT_OutgoingMessage(const uint8_t* data, uint32_t length, void* context, uint32_t priority, uint32_t id);

    // The next slice to send: the smallest lost one, else the next never sent; false when none.
    bool PullNextSlice(const uint8_t*& data, uint16_t& length, uint32_t& index);
    void OnSliceAcked(uint32_t index);
    void OnSliceLost(uint32_t index);
    // Back to nothing sent, so the message goes again from its first slice.
    void ResetProgress();

    static uint32_t SliceCount(uint32_t length)
    {
        return length / SLICE_SIZE + (length % SLICE_SIZE ? 1 : 0);
    }
    static uint16_t SliceLength(uint32_t length, uint32_t index);

    uint32_t GetId() const { return _id; }
    uint32_t GetLength() const { return _length; }
    uint32_t GetSliceCount() const { return _slice_count; }
    uint32_t GetPriority() const { return _priority; }
    void* GetContext() const { return _context; }
    uint32_t GetPulls() const { return _pulls; }
    uint32_t GetAcked() const { return _acked; }
    uint32_t GetLosses() const { return _losses; }
    uint32_t GetInFlightCount() const { return uint32_t(_in_flight.size()); }

private:
    const uint8_t* _data;
    uint32_t _length;
    uint32_t _slice_count;
    void* _context;
    uint32_t _priority;
    uint32_t _id;
    std::set<uint32_t> _in_flight;
    std::set<uint32_t> _lost;
    uint32_t _next_new = 0;
    uint32_t _acked = 0, _losses = 0, _pulls = 0;
};
} // namespace jxq
