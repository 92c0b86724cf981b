#pragma once
// inet::DatagramPump<T>: the typed front of the receive engine. Every receive thread owns one
// buffer; on each wake it drains the ready socket until it stays empty and hands every datagram,
// on that thread, to the socket object's OnRecv(inet::Datagram*). OnRecv(nullptr) reports a
// failed receive. OnRecv runs on several threads at once, also for one socket, outside every lock
// of the pump, so it may remove and add sockets.
//
// Threads: AddObject and the core's members may be called from any thread; OnRecv runs on the
// receive threads as above.
// On failure: Init answers false when a receive thread, its buffer or the watch set cannot be had,
// and leaves the pump stopped, every thread it started ended, ready for another Init; AddObject
// answers false and the socket is not watched; a failed receive reaches OnRecv(nullptr).
//
// T derives from inet::DatagramSocket and has a member OnRecv(inet::Datagram*).
#include "Nubo/core/inet/async_datagram_core.h"
#include "Nubo/core/inet/coalesced_read.h"
#include "Nubo/core/inet/datagram_socket.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace inet
{
// One received datagram, valid only during the OnRecv call: the receiver copies what it keeps.
struct Datagram
{
    uint8_t* buffer;
    int32_t length;     // bytes received, cut to the thread's buffer size
    socklen_t addr_len; // length of the sender address the system wrote
    union Address
    {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr;
};

namespace _details
{
// Serves every filled slot of an event. Reads are taken up to RECV_BATCH per system call, each into
// its own part of the thread's buffer, and their datagrams handed over one by one in arrival order.
// The sockets coalesce (coalesced_read.h), so a part has room for the largest coalesced read; each
// datagram of it is handed over as its own record, cut to the pump's buffer size, so an owner sees
// the datagrams it would see with one receive per datagram into a buffer of that size.
// A short batch shows the socket empty: the drainer pauses for REFILL_PAUSE and looks again, and
// only a look that finds nothing ends the drain. A steady stream then fills the unwatched socket
// while the drainer sleeps on its own timer, instead of waking a waiting thread every few
// datagrams: that wake is work done in the sender's own send call, and slows the sender down.
// Termination is looked at between batches, and every BATCHES_PER_LOOK batches the drainer takes
// a socket that became ready meanwhile: when there is one, it re-arms its own behind it and serves
// that one next. So a socket that never empties (a flood) or keeps refilling neither holds up the
// stop nor starves the other sockets, even with one thread. When none is ready the drain goes on:
// handing the socket to another thread would leave it unread until that thread gets a processor,
// which takes milliseconds when the senders keep every processor busy.
// Another thread joins in (the socket is re-armed at once; each drainer calls in one at most) when
// the drainer falls behind: when handing a batch over took longer than receiving it (the handler
// is the bottleneck), or when BACKLOG_BATCHES full batches in a row show the senders outpacing it.
// The receive call copies each datagram outside the socket's lock, so two drainers empty a backlog
// faster than one, before it fills the socket's buffer. A drain that keeps up calls in no other
// thread: more threads would only contend for the socket.
template <typename T> struct OnRecvAll
{
    static constexpr unsigned RECV_BATCH = 32;
    static constexpr unsigned BATCHES_PER_LOOK = 32;
    static constexpr unsigned BACKLOG_BATCHES = 16;
    static constexpr std::chrono::microseconds REFILL_PAUSE{20}; // plus the system's timer slack

    // The room of one part of the thread's buffer, for a pump whose datagrams are cut to size bytes.
    static uint32_t PartSize(uint32_t size) { return std::max(size, COALESCED_READ_MAX); }

    struct Batch
    {
        mmsghdr msgs[RECV_BATCH];
        iovec parts[RECV_BATCH];
        Datagram records[RECV_BATCH];
        alignas(cmsghdr) CoalescedControl controls[RECV_BATCH];
        uint32_t size; // each datagram is cut to this

        Batch(uint8_t* buffer, uint32_t size) : size(size)
        {
            for(unsigned i = 0; i < RECV_BATCH; i++)
            {
                records[i].buffer = buffer + uint64_t(i) * PartSize(size);
                parts[i] = {records[i].buffer, PartSize(size)};
                msgs[i].msg_hdr = {&records[i].addr, 0, &parts[i], 1, controls[i], 0, 0};
            }
        }
        // Before each receive: the system overwrites the lengths with what it wrote.
        void Reset()
        {
            for(mmsghdr& m : msgs)
            {
                m.msg_hdr.msg_namelen = sizeof(Datagram::addr);
                m.msg_hdr.msg_controllen = sizeof(CoalescedControl);
            }
        }
        // Hands read i over, one datagram at a time.
        void HandOver(T& socket, unsigned i)
        {
            Datagram& read = records[i];
            read.addr_len = msgs[i].msg_hdr.msg_namelen;
            uint8_t* bytes = read.buffer;
            ForEachDatagram(msgs[i].msg_len, SegmentSize(msgs[i].msg_hdr), size,
                            [&](uint32_t at, uint32_t length)
                            {
                                read.buffer = bytes + at;
                                read.length = int32_t(length);
                                socket.OnRecv(&read);
                            });
            read.buffer = bytes;
        }
    };

    // buffer holds RECV_BATCH parts of PartSize(size) bytes.
    static void Call(AsyncDatagramCoreBase& core, const AsyncDatagramCoreBase::Event& event, uint8_t* buffer,
                     uint32_t size)
    {
        Batch batch(buffer, size);
        for(int n = 0; n < event.count && n < AsyncDatagramCoreBase::MAX_OBJECTS; n++)
            for(void* next = event.slots[n]; next;)
                next = Drain(core, *static_cast<T*>(next), batch);
    }

    // Answers the object of another socket it took at the bound, to be drained next, or null.
    static void* Drain(AsyncDatagramCoreBase& core, T& socket, Batch& b)
    {
        using Clock = std::chrono::steady_clock;
        bool helped = false;
        unsigned full_in_a_row = 0;
        for(unsigned round = 0; core._IsRunning(); round++)
        {
            if(round == BATCHES_PER_LOOK)
            {
                // Sockets that became ready meanwhile go first. With none, the drain goes on: a
                // re-arm would hand the socket to another thread, which may wait milliseconds for
                // a processor while the socket's buffer fills.
                if(void* other = core._TakeReady())
                {
                    core._Rearm(socket.GetHandle());
                    return other;
                }
                round = 0;
            }
            b.Reset();
            Clock::time_point start = Clock::now();
            // The descriptor is read afresh: a failed socket may have been re-created by OnRecv.
            int got = recvmmsg(socket.GetHandle(), b.msgs, RECV_BATCH, MSG_DONTWAIT, nullptr);
            if(got <= 0)
            {
                // Would block, or interrupted: what is still queued makes the socket ready again.
                if(got < 0 && errno != EAGAIN && errno != EINTR)
                    socket.OnRecv(nullptr);
                break;
            }
            Clock::time_point received = Clock::now();
            for(int i = 0; i < got; i++)
                b.HandOver(socket, unsigned(i));
            if(got < int(RECV_BATCH))
            {
                full_in_a_row = 0;
                std::this_thread::sleep_for(REFILL_PAUSE);
            }
            else if(!helped &&
                    (++full_in_a_row == BACKLOG_BATCHES || Clock::now() - received > received - start))
                core._Rearm(socket.GetHandle()), helped = true;
        }
        core._Rearm(socket.GetHandle());
        return nullptr;
    }
};
} // namespace _details

template <typename T> class DatagramPump : public AsyncDatagramCoreBase
{
    uint32_t _buffer_size = 0;

public:
    // Stops before the members the receive threads use are gone.
    ~DatagramPump() { Term(); }

    // Starts the receive threads, each handing over datagrams cut to buffer_size bytes (thread_count
    // 0: one per processor; stack_size 0: the default), and answers once every one of them runs.
    // Each thread keeps room for RECV_BATCH coalesced reads: 2 MiB for sizes up to 64 KiB.
    [[nodiscard]] bool Init(uint32_t buffer_size, uint32_t thread_count = 0, uint32_t stack_size = 0)
    {
        _buffer_size = buffer_size;
        return _Init(&_IOPumpThread, thread_count, stack_size);
    }

    // Switches the socket to non-blocking mode, asks it to coalesce (a system that cannot leaves
    // one datagram per read) and registers it; false once stopped, for a socket already registered
    // and for a 1021st socket.
    [[nodiscard]] bool AddObject(T* obj)
    {
        if(IsTerminated())
            return false;
        obj->EnableNonblockingIO(true);
        EnableCoalescing(obj->GetHandle());
        return _AddObject(obj->GetHandle(), obj);
    }

private:
    static uint32_t _IOPumpThread(void* pump)
    {
        static_cast<DatagramPump*>(pump)->_IOPump();
        return 0;
    }

    void _IOPump()
    {
        using Drain = _details::OnRecvAll<T>;
        auto* buffer = static_cast<uint8_t*>(
            rt::_details::Malloc32AL(uint64_t(Drain::PartSize(_buffer_size)) * Drain::RECV_BATCH));
        _ReportThreadStart(buffer != nullptr);
        if(!buffer)
            return;
        Event event;
        while(_IsRunning())
            if(_PickUpEvent(event))
                Drain::Call(*this, event, buffer, _buffer_size);
        rt::_details::Free32AL(buffer);
    }
};
} // namespace inet
