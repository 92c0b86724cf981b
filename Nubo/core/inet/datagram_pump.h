#pragma once
// inet::DatagramPump<T>: the typed front of the receive engine. Every receive thread owns one
// buffer; on each wake it drains the ready socket until it would block and hands every datagram,
// on that thread, to the socket object's OnRecv(inet::Datagram*). OnRecv(nullptr) reports a
// failed receive. OnRecv runs on several threads at once, also for one socket, outside every lock
// of the pump, so it may remove and add sockets.
//
// T derives from inet::DatagramSocket and has a member OnRecv(inet::Datagram*).
#include "Nubo/core/inet/async_datagram_core.h"
#include "Nubo/core/inet/datagram_socket.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <cerrno>

namespace inet
{
// One received datagram, valid only during the OnRecv call: the receiver copies what it keeps.
struct Datagram
{
    uint8_t* buffer;
    int32_t length;     // bytes received, cut to the thread's buffer size
    socklen_t addr_len; // length of the sender address the system wrote
    union
    {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr;
};

namespace _details
{
// Serves every filled slot of an event: each socket is drained until it would block.
template <typename T> struct OnRecvAll
{
    static void Call(const AsyncDatagramCoreBase::Event& event, uint8_t* buffer, uint32_t size)
    {
        for(int n = 0; n < event.count && n < AsyncDatagramCoreBase::MAX_OBJECTS; n++)
            Drain(*static_cast<T*>(event.slots[n]), buffer, size);
    }

    static void Drain(T& socket, uint8_t* buffer, uint32_t size)
    {
        Datagram d;
        d.buffer = buffer;
        for(;;)
        {
            d.addr_len = sizeof(d.addr);
            // The descriptor is read afresh: a failed socket may have been re-created by OnRecv.
            ssize_t got = recvfrom(socket.GetHandle(), buffer, size, 0, &d.addr.sa, &d.addr_len);
            if(got < 0)
            {
                if(errno != EAGAIN && errno != EINTR)
                    socket.OnRecv(nullptr);
                return;
            }
            d.length = int32_t(got);
            socket.OnRecv(&d);
        }
    }
};
} // namespace _details

template <typename T> class DatagramPump : public AsyncDatagramCoreBase
{
    uint32_t _bufferSize = 0;

public:
    // Starts the receive threads, each with a buffer of buffer_size bytes (thread_count 0: one
    // per processor; stack_size 0: the default).
    bool Init(uint32_t buffer_size, uint32_t thread_count = 0, uint32_t stack_size = 0)
    {
        _bufferSize = buffer_size;
        return _Init(&_IOPumpThread, thread_count, stack_size);
    }

    // Switches the socket to non-blocking mode and registers it; false once stopped, for a
    // socket already registered and for a 1021st socket.
    bool AddObject(T* obj)
    {
        if(IsTerminated())
            return false;
        obj->EnableNonblockingIO(true);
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
        auto* buffer = static_cast<uint8_t*>(rt::_details::Malloc32AL(_bufferSize));
        if(!buffer)
            return;
        Event event;
        while(_IsRunning())
            if(_PickUpEvent(event))
                _details::OnRecvAll<T>::Call(event, buffer, _bufferSize);
        rt::_details::Free32AL(buffer);
    }
};
} // namespace inet
