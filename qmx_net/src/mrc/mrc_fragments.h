#pragma once
// Relay push fragments. A push (0x79 0x12 ...) of 1400 bytes or more is also sent cut into
// 1024-byte pieces, each in a fragment packet, so that paths that drop large datagrams still
// carry it. A fragment packet (little-endian):
//   0x79, 0x31, u32 tag (the low 32 bits of the pushed message's id), u8 total, u16 bytes in the
//   last fragment (1 to 1024), u8 index from 0, then the data: bytes index x 1024 onwards of the
//   whole push packet.
// The largest push is 4472 bytes, so a push has at most 5 fragments.
//
// jxq::_details::MrcFragmentAssembler collects received fragments in one slot per tag and hands
// back the whole push once every fragment has come. It keeps at most a set number of open slots,
// dropping the oldest for a new one, and Recycle frees slots older than 10 seconds, so a peer that
// invents tags holds at most that many slots of 5 KB each.
//
// Threads: the assembler serialises Recv, Recycle and Clear on its lock; a completed slot belongs
// to the caller that completed it.
// On failure: fragments that break the size rules, duplicates and fragments that do not fit their
// slot are dropped without a word; BuildMrcFragmentPacket answers -1.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/packet.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace jxq
{
class NetworkClock;

namespace _details
{
inline constexpr uint32_t FRAGMENT_DATA = 1024, FRAGMENT_HEADER = 10, FRAGMENTS_MAX = 5;
inline constexpr uint8_t OP_FRAGMENT = 0x31;

// Writes fragment `index` of the whole push into out; answers how many fragments follow it, or
// -1 when the index is negative, above 256 or not below the total, or the packet is no push.
int BuildMrcFragmentPacket(const Packet& push, uint32_t tag, int index, PacketBuf<2016, 32>& out);

class MrcFragmentAssembler
{
public:
    static constexpr uint32_t DEFAULT_OPEN_SLOTS = 64;
    static constexpr int64_t SLOT_LIFETIME_MS = 10000;

    // A push being put together.
    struct JointFragments
    {
        int64_t Created;
        uint64_t Sequence; // orders slots made in the same millisecond
        uint32_t Tag;
        uint8_t Total;
        uint16_t LastSize;
        uint64_t Received[4];
        uint8_t Count;
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
        // The whole push once complete.
        uint32_t GetLength() const { return uint32_t(Total) * FRAGMENT_DATA + LastSize - FRAGMENT_DATA; }

        static JointFragments* Alloc(uint32_t tag, uint8_t total, uint16_t last_size, int64_t now);
        static void Free(JointFragments* slot);
    };
    struct Release
    {
        void operator()(JointFragments* slot) const { JointFragments::Free(slot); }
    };
    using Completed = std::unique_ptr<JointFragments, Release>;

    // The clock gives the slots' local wall-clock times.
    explicit MrcFragmentAssembler(NetworkClock& clock, uint32_t open_slots = DEFAULT_OPEN_SLOTS);
    ~MrcFragmentAssembler() { Clear(); }
    MrcFragmentAssembler(const MrcFragmentAssembler&) = delete;
    MrcFragmentAssembler& operator=(const MrcFragmentAssembler&) = delete;

    // The bytes of a fragment packet after its two leading bytes.
    Completed Recv(const uint8_t* body, uint32_t length);
    void Recycle();
    void Clear();
    uint32_t GetOpenSlots() const;

private:
    NetworkClock& _clock;
    const uint32_t _open_slots;
    mutable os::CriticalSection _lock;
    std::unordered_map<uint32_t, JointFragments*> _slots;
    uint64_t _sequence = 0;

    JointFragments* _Slot(uint32_t tag, uint8_t total, uint16_t last_size);
    void _DropOldest();
};
} // namespace _details
} // namespace jxq
