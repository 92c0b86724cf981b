#include "qmx_net/src/held_sends.h"

#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/sending_thread.h"

#include <cstring>
#include <memory>

namespace jxq
{
namespace
{
struct Batch
{
    const NetworkServiceCore* core = nullptr; // null while none is open
    SendAccount* account = nullptr;           // when the runs may go to the core's sending thread
    bool hold_next = false;
    const HeldSeal* seal_next = nullptr;
    bool failed = false;
    uint32_t lost = 0;
    std::unique_ptr<HeldRun> run;

    bool IsOf(const NetworkServiceCore& c) const { return core == &c; }
    // Whether the next send is the datagram at data, of len bytes, with its seal to apply.
    bool SealsNext(const void* data, uint32_t len) const
    {
        return seal_next && seal_next->datagram == data && seal_next->len == len;
    }
    // False once a held datagram failed, as far as this thread knows.
    bool Send()
    {
        HeldRun& r = *run;
        if(r.held && !failed)
        {
            r.ready = Seal();
            failed = r.ready < r.held;
            if(!Hand())
                SendHere(r);
        }
        run->held = 0;
        return !failed;
    }
    // On this thread; none of the run when the account's runs before it failed.
    void SendHere(HeldRun& r)
    {
        uint32_t found = account ? account->TakeLost() : 0;
        uint32_t went = found ? 0 : r.socket->SendEach(r.datagrams, r.ready);
        lost += found;
        if(went < r.held)
            failed = true, lost += r.held - went;
    }
    // To the sending thread, when the batch has an account and the core a running one.
    bool Hand()
    {
        SendingThread* sender = account ? core->GetSendingThread() : nullptr;
        run->account = account;
        return sender && sender->Hand(run);
    }
    // What the account found failed, once everything handed went or was dropped.
    void Settle()
    {
        if(account && (lost += account->Settle()))
            failed = true;
    }
    // Seals the held datagrams still to seal; answers how many leading ones may leave.
    uint32_t Seal()
    {
        HeldRun& r = *run;
        const HeldSeal* seals[HeldRun::SLOTS] = {};
        uint8_t* bytes[HeldRun::SLOTS] = {};
        uint32_t where[HeldRun::SLOTS], n = 0;
        for(uint32_t i = 0; i < r.held; i++)
            if(!r.slots[i].sealed)
                seals[n] = &r.slots[i].seal, bytes[n] = r.slots[i].bytes, where[n++] = i;
        uint32_t done = SealEach(seals, bytes, n);
        for(uint32_t i = 0; i < done; i++)
            r.slots[where[i]].sealed = true;
        return done == n ? r.held : where[done];
    }
};

thread_local Batch batch;
} // namespace

HeldSends::HeldSends(const NetworkServiceCore& core, SendAccount* account) : _holding(batch.core == nullptr)
{
    if(!_holding)
        return;
    if(!batch.run)
        batch.run = std::make_unique<HeldRun>();
    batch.core = &core;
    batch.account = account;
}

uint32_t HeldSends::Close()
{
    if(!_holding)
        return 0;
    _holding = false;
    batch.Send();
    // After a failure on this thread, what the sending thread has of the batch is dropped and
    // counted; other failures the account answers later.
    if(batch.failed)
        batch.Settle();
    else if(batch.account)
        batch.lost += batch.account->TakeLost();
    uint32_t lost = batch.lost;
    batch.core = nullptr;
    batch.account = nullptr;
    batch.hold_next = batch.failed = false;
    batch.lost = 0;
    return lost;
}

void HeldSends::HoldNext(bool hold) { batch.hold_next = hold; }

void HeldSends::SealNext(const HeldSeal* seal) { batch.seal_next = seal; }

bool HeldSends::Hold(const NetworkServiceCore& core, TransportSocket& socket, const void* data, uint32_t len,
                     const sockaddr& to, socklen_t to_len)
{
    if(!batch.IsOf(core) || !batch.hold_next)
        return false;
    batch.hold_next = false;
    HeldRun& r = *batch.run;
    if(batch.failed || len > SLOT_BYTES || to_len > socklen_t(sizeof(sockaddr_in6)))
        return false;
    if((r.held == SLOTS || (r.held && r.socket != &socket)) && !batch.Send())
        return false;
    HeldRun& into = *batch.run; // a fresh run when the last went to the sending thread
    HeldRun::Slot& slot = into.slots[into.held];
    std::memcpy(slot.bytes, data, len);
    std::memcpy(&slot.to, &to, to_len);
    slot.sealed = !batch.SealsNext(data, len);
    if(!slot.sealed)
        slot.seal = *batch.seal_next, batch.seal_next = nullptr;
    into.datagrams[into.held++] = {slot.bytes, len, reinterpret_cast<const sockaddr*>(&slot.to), to_len};
    into.socket = &socket;
    return true;
}

bool HeldSends::SealUnheld(void* data, uint32_t len)
{
    if(!batch.SealsNext(data, len))
        return true;
    const HeldSeal& seal = *batch.seal_next;
    batch.seal_next = nullptr;
    return seal.Apply(static_cast<uint8_t*>(data));
}

// A send not held goes after what the batch handed to the sending thread, and not at all when
// any of that failed.
bool HeldSends::SendHeld(const NetworkServiceCore& core)
{
    if(!batch.IsOf(core))
        return true;
    if(batch.Send())
        batch.Settle();
    return !batch.failed;
}
} // namespace jxq
