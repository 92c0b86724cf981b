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
// The 64 slots of a thread are allocated when it first opens a batch, never per datagram.
//
// Threads: each thread has a batch of its own; a core's sends from other threads pass untouched.
// On failure: a batch opened while another is open on the thread holds nothing (IsHolding false);
// the datagram that failed left its cause in errno.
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

    // The core's send path. Hold: true when the plain datagram to `to` is held. SendHeld: sends
    // what the core's batch holds, before a send that is not held; false when held datagrams
    // failed, and the send is to be refused.
    static bool Hold(const NetworkServiceCore& core, TransportSocket& socket, const void* data, uint32_t len,
                     const sockaddr& to, socklen_t to_len);
    static bool SendHeld(const NetworkServiceCore& core);

private:
    bool _holding;
};
} // namespace jxq
