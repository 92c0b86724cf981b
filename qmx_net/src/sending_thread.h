#pragma once
// jxq::SendingThread: a core's thread that sends the runs of held datagrams (HeldSends) that their
// holders hand over, so that a holder builds and seals its next run while the system sends this
// one. Runs leave in the order they were handed.
//
// jxq::SendAccount: what one holder (a tunnel) handed over and what came of it. A datagram that
// fails on the sending thread, and every datagram of the account handed after it, do not leave;
// the holder learns how many from TakeLost or Settle, and they are always the last ones it handed.
// Until then the account drops what it is handed, so nothing leaves after a failed datagram.
//
// Threads: Hand, TakeLost and Settle from any thread; an account's holder calls them under its own
// lock, and the sending thread takes no lock of a holder's, so a holder may wait for it.
// On failure: Start answers false when the thread cannot start; Hand answers false once the thread
// stops (or before it starts), and the caller sends the run itself.
#include "qmx_net/src/held_seal.h"
#include "qmx_net/src/seam/datagram_transport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <vector>

namespace jxq
{
class SendAccount;

// The datagrams a thread holds, in slots of their own, and what goes with them on the way out.
struct HeldRun
{
    static constexpr uint32_t SLOTS = 64;
    static constexpr uint32_t SLOT_BYTES = 2048;
    struct Slot
    {
        uint8_t bytes[SLOT_BYTES];
        sockaddr_in6 to; // room for either family
        HeldSeal seal;
        bool sealed; // false while the seal is still to be applied
    };

    Slot slots[SLOTS];
    OutgoingDatagram datagrams[SLOTS];
    uint32_t held = 0;  // datagrams in the slots
    uint32_t ready = 0; // how many leading ones may leave; the others failed (their seals)
    TransportSocket* socket = nullptr;
    SendAccount* account = nullptr;
};

class SendAccount
{
public:
    SendAccount() = default;
    ~SendAccount() { Settle(); }
    SendAccount(const SendAccount&) = delete;
    SendAccount& operator=(const SendAccount&) = delete;

    // 0 at once while no datagram of the account failed; after a failure, waits until everything
    // handed has been sent or dropped and answers how many did not go, then starts afresh.
    uint32_t TakeLost();
    // Waits until everything handed has been sent or dropped; answers how many did not go since
    // the last answer, then starts afresh.
    uint32_t Settle();

private:
    friend class SendingThread;
    bool _IsOutstanding();
    void _Handed(uint32_t count);
    void _Send(HeldRun& run); // on the sending thread
    uint32_t _Collect(std::unique_lock<std::mutex>& hold);

    std::mutex _lock;
    std::condition_variable _settled;
    uint32_t _handed = 0; // datagrams on their way
    uint32_t _lost = 0;   // datagrams that did not go since the last answer
    bool _failed = false; // a datagram failed: drop the rest
};

class SendingThread
{
public:
    // Runs ready to take at once; more are handed back by the thread as it sends.
    static constexpr uint32_t SPARE_RUNS = 4;

    SendingThread() = default;
    ~SendingThread() { Stop(); }
    SendingThread(const SendingThread&) = delete;
    SendingThread& operator=(const SendingThread&) = delete;

    bool Start();
    // Sends what was handed, then ends.
    void Stop();
    bool IsRunning() const { return _thread.joinable(); }
    // Takes the run for its account (waiting while every spare run is on its way) and leaves an
    // empty one in its place; false, with the run as it was, when the thread does not run, or is
    // busy with other accounts while this one has nothing on its way: the caller then sends it.
    bool Hand(std::unique_ptr<HeldRun>& run);
    // Waits until everything handed so far has been sent or dropped.
    void Flush();

private:
    void _Loop();

    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<std::unique_ptr<HeldRun>> _queue;
    std::vector<std::unique_ptr<HeldRun>> _spare;
    uint32_t _sending = 0; // runs taken from the queue and not yet back
    bool _accepting = false;
    std::thread _thread;
};
} // namespace jxq
