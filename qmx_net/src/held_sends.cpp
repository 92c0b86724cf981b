/*
 * Gathers a thread's marked datagrams in a thread-local batch and hands them to the transport
 * together. Hold copies a datagram, with its waiting seal, into the next slot; Send seals the
 * slots, passes on the leading ones that are ready and empties the batch. That happens early when
 * the slots are full or the socket changes, otherwise through SendHeld or Close. After a failure
 * Send keeps answering false until Close resets the batch.
 */
#include "qmx_net/src/held_sends.h"

#include "qmx_net/src/seam/datagram_transport.h"

#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace jxq
{
namespace
{
struct Slot
{
    uint8_t bytes[HeldSends::SLOT_BYTES];
    sockaddr_in6 to; // room for either family
    HeldSeal seal;
    bool sealed; // false while the seal is still to be applied
};

struct Batch
{
    const NetworkServiceCore* core = nullptr; // null while none is open
    bool hold_next = false;
    const HeldSeal* seal_next = nullptr;
    bool failed = false;
    uint32_t held = 0;
    uint32_t lost = 0;
    TransportSocket* socket = nullptr;
    std::unique_ptr<Slot[]> slots;
    // Entries point into slots, which is allocated once per thread and not moved, so they stay
    // valid until Send.
    OutgoingDatagram datagrams[HeldSends::SLOTS];

    bool IsOf(const NetworkServiceCore& c) const { return core == &c; }
    // Whether the next send is the datagram at data, of len bytes, with its seal to apply.
    bool SealsNext(const void* data, uint32_t len) const
    {
        return seal_next && seal_next->datagram == data && seal_next->len == len;
    }
    // False once a held datagram failed.
    bool Send()
    {
        if(held && !failed)
        {
            uint32_t ready = Seal();
            uint32_t went = socket->SendEach(datagrams, ready);
            if(went < held)
                failed = true, lost = held - went;
        }
        held = 0;
        return !failed;
    }
    // Seals the held datagrams still to seal; answers how many leading ones may leave.
    uint32_t Seal()
    {
        const HeldSeal* seals[HeldSends::SLOTS] = {};
        uint8_t* bytes[HeldSends::SLOTS] = {};
        uint32_t where[HeldSends::SLOTS], n = 0;
        for(uint32_t i = 0; i < held; i++)
            if(!slots[i].sealed)
                seals[n] = &slots[i].seal, bytes[n] = slots[i].bytes, where[n++] = i;
        uint32_t done = SealEach(seals, bytes, n);
        for(uint32_t i = 0; i < done; i++)
            slots[where[i]].sealed = true;
        // With five held, slots 1, 3 and 4 unsealed and only the first of these sealed, where[1]
        // is 3: slots 0 to 2 may leave, and Send counts at least 2 lost.
        return done == n ? held : where[done];
    }
};

thread_local Batch batch;
} // namespace

HeldSends::HeldSends(const NetworkServiceCore& core) : _holding(batch.core == nullptr)
{
    if(!_holding)
        return;
    if(!batch.slots)
        batch.slots = std::make_unique<Slot[]>(SLOTS);
    batch.core = &core;
}

uint32_t HeldSends::Close()
{
    // A second Close, or one on an object that holds nothing, must leave the thread's open batch
    // alone.
    if(!_holding)
        return 0;
    _holding = false;
    batch.Send();
    uint32_t lost = batch.lost;
    batch.core = nullptr;
    batch.hold_next = batch.failed = false;
    batch.lost = 0;
    return lost;
}

void HeldSends::HoldNext(bool hold) { batch.hold_next = hold; }

void HeldSends::SealNext(const HeldSeal* seal) { batch.seal_next = seal; }

bool HeldSends::Concerns(const NetworkServiceCore& core) { return batch.IsOf(core) || batch.seal_next; }

bool HeldSends::Hold(const NetworkServiceCore& core, TransportSocket& socket, const void* data, uint32_t len,
                     const sockaddr& to, socklen_t to_len)
{
    if(!batch.IsOf(core) || !batch.hold_next)
        return false;
    // The mark is used up even when the datagram is refused below, so it cannot fall to a later
    // send.
    batch.hold_next = false;
    if(batch.failed || len > SLOT_BYTES || to_len > socklen_t(sizeof(sockaddr_in6)))
        return false;
    // A batch leaves through one socket, so a datagram for another socket forces the earlier ones
    // out first.
    if((batch.held == SLOTS || (batch.held && batch.socket != &socket)) && !batch.Send())
        return false;
    Slot& slot = batch.slots[batch.held];
    std::memcpy(slot.bytes, data, len);
    std::memcpy(&slot.to, &to, to_len);
    slot.sealed = !batch.SealsNext(data, len);
    // The seal is copied into the slot, but its key and crc_suffix remain pointers to the
    // builder's bytes.
    if(!slot.sealed)
        slot.seal = *batch.seal_next, batch.seal_next = nullptr;
    batch.datagrams[batch.held++] = {slot.bytes, len, reinterpret_cast<const sockaddr*>(&slot.to), to_len};
    batch.socket = &socket;
    return true;
}

bool HeldSends::SealUnheld(void* data, uint32_t len)
{
    // Both address and length must match; a datagram without a waiting seal has nothing to do and
    // passes as true.
    if(!batch.SealsNext(data, len))
        return true;
    const HeldSeal& seal = *batch.seal_next;
    // Cleared before sealing, so the seal cannot be applied to the same bytes twice.
    batch.seal_next = nullptr;
    return seal.Apply(static_cast<uint8_t*>(data));
}

bool HeldSends::SendHeld(const NetworkServiceCore& core) { return !batch.IsOf(core) || batch.Send(); }
} // namespace jxq
