#pragma once
// jxq::HeldSends: plain datagrams that one thread holds back and then sends together, in order, in
// as few calls of the transport as it can. A send through the system costs about as much as the
// datagram's whole delivery on loopback; many per call cost half as much each.
//
// While a HeldSends is open on a thread, the next send through its core that the opener marks
// (HoldNext) is held when it goes plain and direct and fits a slot: its bytes are copied and the
// send answers true at once. Any other send of that core from the thread first sends what is
// held, so the datagrams leave in the order they were made. The first failure of a held datagram
// means it and every one held after it did not go; from then until the batch closes, every send of
// the core from the thread answers false, so nothing leaves after them. Close sends what is still
// held and answers how many held datagrams failed, which are always the last ones held: the
// opener takes back what it spent on them.
//
// A datagram may come in the clear with its seal (HeldSeal, given by SealNext): held, it is sealed
// with the batch's others just before they leave, their ciphers side by side; not held, it is
// sealed in place before it goes (SealUnheld). A datagram whose seal fails does not leave: held,
// it counts as failed like one the transport refused.
//
// The 64 slots of a thread are allocated when it first opens a batch, never per datagram.
//
// Threads: each thread has a batch of its own; a core's sends from other threads pass untouched.
// On failure: a batch opened while another is open on the thread holds nothing (IsHolding false);
// the datagram that failed left its cause in errno.
#include "qmx_net/src/held_seal.h"

#include <cstdint>
#include <sys/socket.h>

namespace jxq
{
class NetworkServiceCore;
class TransportSocket;

class HeldSends
{
public:
    static constexpr uint32_t SLOTS = 64;
    static constexpr uint32_t SLOT_BYTES = 2048;

    explicit HeldSends(const NetworkServiceCore& core);
    ~HeldSends() { Close(); }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;

    bool IsHolding() const { return _holding; }
    // Sends what is held and ends the batch; answers how many held datagrams did not go. Then 0.
    uint32_t Close();

    // Marks (or unmarks) the next send of the open batch's core from this thread as one to hold.
    static void HoldNext(bool hold);
    // The seal of the datagram at seal->datagram, the next this thread sends (null: none); the
    // seal is kept until that datagram is held or sealed, or the next call.
    static void SealNext(const HeldSeal* seal);

    // The core's send path. Hold: true when the plain datagram to `to` is held. SendHeld: sends
    // what the core's batch holds, before a send that is not held; false when held datagrams
    // failed, and the send is to be refused.
    // SealUnheld: seals in place a datagram that came with its seal and was not held; false when
    // that fails, and the send is to be refused.
    // Concerns: false when no batch of the core is open on this thread and no seal waits, so that
    // Hold, SealUnheld and SendHeld would change nothing and the send may go as it is.
    static bool Concerns(const NetworkServiceCore& core);
    static bool Hold(const NetworkServiceCore& core, TransportSocket& socket, const void* data, uint32_t len,
                     const sockaddr& to, socklen_t to_len);
    static bool SealUnheld(void* data, uint32_t len);
    static bool SendHeld(const NetworkServiceCore& core);

private:
    bool _holding;
};
} // namespace jxq
