#pragma once
// jxq::MLT_IncomingMessage: one message being assembled from its slices. Its buffer of the whole
// length is allocated when the first slice arrives; the tunnel refuses a length past its cap
// before making one, so a peer cannot size our allocation at will.
//
// Threads: used under its tunnel's lock.
// On failure: a slice that does not fit (index past the end, wrong length, already received) is
// refused and changes nothing but the repeat count; a buffer that cannot be allocated leaves
// IsAllocated false and every slice refused.
#include <cstdint>
#include <memory>
#include <vector>

namespace jxq
{
class MLT_IncomingMessage
{
public:
    MLT_IncomingMessage(uint32_t id, uint32_t length);

    // True when the slice was new and fits the length given at creation.
    bool OnRecvMessageSlice(uint32_t index, const uint8_t* data, uint16_t length);

    bool IsAllocated() const { return _data != nullptr; }
    bool IsComplete() const { return _data && _received == _slice_count; }
    uint32_t GetId() const { return _id; }
    uint32_t GetLength() const { return _length; }
    uint32_t GetSliceCount() const { return _slice_count; }
    uint32_t GetReceived() const { return _received; }
    uint32_t GetRepeated() const { return _repeated; }
    const uint8_t* GetData() const { return _data.get(); }
    // A MessageAcknowledge for it is outstanding or was acknowledged.
    bool acknowledging = false;

private:
    uint32_t _id;
    uint32_t _length;
    uint32_t _slice_count;
    std::vector<uint64_t> _bitmap;
    std::unique_ptr<uint8_t[]> _data;
    uint32_t _received = 0, _repeated = 0;
};
} // namespace jxq
