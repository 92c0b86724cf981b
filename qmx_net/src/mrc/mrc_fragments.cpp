/*
 * Splits a push packet into fragments and joins received ones again. The builder cuts the whole
 * push, its own two leading bytes included, so the joined data is a complete packet. Recv checks a
 * fragment, finds or opens the slot for its tag, copies the data to its place and hands the slot
 * over once all fragments are in. Unfinished slots go when room is needed, when Recycle finds them
 * too old, or on Clear.
 */
#include "qmx_net/src/mrc/mrc_fragments.h"

#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/seam/network_clock.h"

#include <cstring>
#include <new>

namespace jxq
{
namespace _details
{
namespace
{
constexpr uint8_t KIND = 0x79, OP_PUSH = 0x12;
constexpr uint32_t BODY_HEADER = 8; // tag, total, last size, index
constexpr int INDEX_MAX = 256;

// Packed because the header is copied to and from the wire as it stands; padding would shift the
// fields after Total.
struct __attribute__((packed)) FragmentHeader
{
    uint32_t Tag;
    uint8_t Total;
    uint16_t LastSize;
    uint8_t Index;
};
static_assert(sizeof(FragmentHeader) == BODY_HEADER);
} // namespace

// Answers how many fragments follow this one, 0 for the last, or -1 when the push, the index or
// the buffer does not fit.
int BuildMrcFragmentPacket(const Packet& push, uint32_t tag, int index, PacketBuf<2016, 32>& out)
{
    const uint32_t length = push.GetLength();
    if(index < 0 || index > INDEX_MAX || length < 2 || push.Data()[0] != KIND || push.Data()[1] != OP_PUSH)
        return -1;
    // A push of 2500 bytes gives 2499 / 1024 + 1 = 3 fragments, the last with 452 bytes; one of
    // 2048 gives 2, the last one full.
    const uint32_t total = (length - 1) / FRAGMENT_DATA + 1;
    if(uint32_t(index) >= total)
        return -1;
    const uint32_t last_size = length % FRAGMENT_DATA ? length % FRAGMENT_DATA : FRAGMENT_DATA;
    const uint32_t data = uint32_t(index) == total - 1 ? last_size : FRAGMENT_DATA;
    out.Reset();
    uint8_t* p = out.Append(FRAGMENT_HEADER + data);
    if(!p)
        return -1;
    p[0] = KIND;
    p[1] = OP_FRAGMENT;
    const FragmentHeader header{tag, uint8_t(total), uint16_t(last_size), uint8_t(index)};
    std::memcpy(p + 2, &header, sizeof(header));
    std::memcpy(p + FRAGMENT_HEADER, push.Data() + size_t(index) * FRAGMENT_DATA, data);
    return int(total - 1 - uint32_t(index));
}

MrcFragmentAssembler::JointFragments*
MrcFragmentAssembler::JointFragments::Alloc(uint32_t tag, uint8_t total, uint16_t last_size, int64_t now)
{
    // One block holds the slot and room for its data, with full space for the last fragment too,
    // so each index maps to a fixed offset.
    void* block = rt::_details::Malloc32AL(sizeof(JointFragments) + size_t(total) * FRAGMENT_DATA);
    if(!block)
        return nullptr;
    auto* slot = new(block) JointFragments{now, 0, tag, total, last_size, {}, 0};
    return slot;
}

// Releases the block without running a destructor, so JointFragments must not gain members that
// need one.
void MrcFragmentAssembler::JointFragments::Free(JointFragments* slot) { rt::_details::Free32AL(slot); }

MrcFragmentAssembler::MrcFragmentAssembler(NetworkClock& clock, uint32_t open_slots)
    : _clock(clock), _open_slots(open_slots ? open_slots : 1)
{
}

void MrcFragmentAssembler::_DropOldest()
{
    auto oldest = _slots.begin();
    for(auto it = _slots.begin(); it != _slots.end(); ++it)
        if(it->second->Created < oldest->second->Created || (it->second->Created == oldest->second->Created &&
                                                             it->second->Sequence < oldest->second->Sequence))
            oldest = it;
    JointFragments::Free(oldest->second);
    _slots.erase(oldest);
}

MrcFragmentAssembler::JointFragments* MrcFragmentAssembler::_Slot(uint32_t tag, uint8_t total,
                                                                  uint16_t last_size)
{
    auto found = _slots.find(tag);
    if(found != _slots.end())
        return found->second;
    // At the limit the oldest unfinished push is given up, along with the fragments it had
    // collected.
    if(_slots.size() >= _open_slots)
        _DropOldest();
    JointFragments* slot = JointFragments::Alloc(tag, total, last_size, _clock.WallMs());
    if(!slot)
        return nullptr;
    slot->Sequence = _sequence++;
    _slots.emplace(tag, slot);
    return slot;
}

MrcFragmentAssembler::Completed MrcFragmentAssembler::Recv(const uint8_t* body, uint32_t length)
{
    if(!body || length <= BODY_HEADER)
        return nullptr;
    FragmentHeader h;
    std::memcpy(&h, body, sizeof(h));
    const uint32_t data = length - BODY_HEADER;
    // No push is longer than five fragments, and a last fragment carries 1 to 1024 bytes.
    if(h.Total == 0 || h.Total > FRAGMENTS_MAX || h.LastSize == 0 || h.LastSize > FRAGMENT_DATA)
        return nullptr;
    const bool last = h.Index == h.Total - 1;
    // The last fragment must have exactly the announced size and the others must be full; the copy
    // below relies on this to stay inside the slot.
    if(last ? data != h.LastSize : (data != FRAGMENT_DATA || h.Index >= h.Total - 1))
        return nullptr;

    os::CriticalSection::Holder hold(_lock);
    JointFragments* slot = _Slot(h.Tag, h.Total, h.LastSize);
    // The first fragment of a tag fixes the total and last size; later ones that disagree are
    // dropped and leave the slot as it was.
    if(!slot || slot->Total != h.Total || slot->LastSize != h.LastSize || h.Index >= slot->Total)
        return nullptr;
    const uint64_t bit = uint64_t(1) << (h.Index % 64);
    // A duplicate must not be counted, or Count could reach Total while a fragment is still
    // absent.
    if(slot->Received[h.Index / 64] & bit)
        return nullptr;
    slot->Received[h.Index / 64] |= bit;
    std::memcpy(slot->Data() + size_t(h.Index) * FRAGMENT_DATA, body + BODY_HEADER, data);
    if(++slot->Count < slot->Total)
        return nullptr;
    // Leaves the map before the result takes the slot, so Recycle and Clear cannot free it as
    // well. A later fragment with this tag opens a new slot.
    _slots.erase(h.Tag);
    return Completed(slot);
}

void MrcFragmentAssembler::Recycle()
{
    os::CriticalSection::Holder hold(_lock);
    const int64_t now = _clock.WallMs();
    // Age counts from the slot's opening, and further fragments do not extend it; a slot exactly
    // SLOT_LIFETIME_MS old is still kept.
    for(auto it = _slots.begin(); it != _slots.end();)
        if(it->second->Created < now - SLOT_LIFETIME_MS)
        {
            JointFragments::Free(it->second);
            it = _slots.erase(it);
        }
        else
            ++it;
}

void MrcFragmentAssembler::Clear()
{
    os::CriticalSection::Holder hold(_lock);
    for(auto& [tag, slot] : _slots)
        JointFragments::Free(slot);
    _slots.clear();
}

uint32_t MrcFragmentAssembler::GetOpenSlots() const
{
    os::CriticalSection::Holder hold(_lock);
    // Counts slots past their lifetime too, until Recycle removes them.
    return uint32_t(_slots.size());
}
} // namespace _details
} // namespace jxq
