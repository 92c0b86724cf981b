#pragma once
// jxq::DatagramTransport: how the network library's UDP sockets bind, send, close and receive.
// jxq::SystemTransport uses the system's sockets and the framework's datagram pump; the test
// fabric carries datagrams between cores in one process, with no socket at all.
//
// A socket is a jxq::TransportSocket, which the transport feeds through OnRecv: a pump made by
// StartPump delivers the datagrams of every socket added to it, on its receive threads (several
// at once, also for one socket), and calls OnRecv(nullptr) once after a receive error other than
// would-block or interrupted; the socket is then to be closed and bound again. A socket that is
// bound but not added to a running pump receives nothing.
//
// Threads: sockets send from any thread; binding, closing, adding and removing are for the
// socket's owner, which may do them from inside OnRecv.
// On failure: Bind, SendTo and SetReceiveBufferSize answer false and leave the cause in errno;
// SendToEach answers how many went, each failure as SendTo would have failed; SendEach stops at
// the first datagram that fails as SendTo would have failed, errno telling why.
#include "Nubo/core/inet/datagram_pump.h"

#include <cstdint>
#include <memory>

namespace jxq
{
class DatagramTransport;

// One datagram of a run that SendEach sends in order.
struct OutgoingDatagram
{
    const void* data;
    uint32_t len;
    const sockaddr* to; // of the socket's family
    socklen_t to_len;
};

class TransportSocket : public inet::DatagramSocket
{
public:
    explicit TransportSocket(DatagramTransport& transport) : _transport(&transport) {}
    ~TransportSocket() override;

    // A datagram received, valid during the call only; null: the receive failed.
    virtual void OnRecv(inet::Datagram* datagram) = 0;

    // Closes what the socket held, then binds it to a socket address of its family.
    bool Bind(const sockaddr& addr, socklen_t len);
    template <typename SADDR> bool Bind(const SADDR& addr)
    {
        return Bind(reinterpret_cast<const sockaddr&>(addr), sizeof(SADDR));
    }
    void Close() override;
    bool IsOpen() const;
    // In host byte order; 0 while not bound.
    uint16_t GetBoundPort() const;
    bool SetReceiveBufferSize(int bytes);
    // One whole datagram to a socket address of the socket's family.
    bool __SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len);
    // The same datagram to each of `count` socket addresses of the socket's family; how many went.
    template <typename SADDR>
    uint32_t SendToEach(const void* data, uint32_t len, const SADDR* to, uint32_t count);
    // The datagrams in order until one fails; how many went, from the first.
    uint32_t SendEach(const OutgoingDatagram* datagrams, uint32_t count);
    DatagramTransport& GetTransport() const { return *_transport; }

private:
    DatagramTransport* _transport;
};

class DatagramTransport
{
public:
    class Pump
    {
    public:
        virtual ~Pump() = default;
        // False once terminated, and for a socket the transport cannot watch.
        virtual bool Add(TransportSocket& socket) = 0;
        virtual void Remove(TransportSocket& socket) = 0;
        // Ends the receive threads; no delivery begins after it returns, and Add fails from then on.
        virtual void Terminate() = 0;
        virtual bool IsTerminated() const = 0;
    };

    virtual ~DatagramTransport() = default;
    // Receive threads (0: one per processor), each with a buffer of buffer_size bytes for a
    // datagram, so longer ones arrive cut to that size; null when they cannot start.
    virtual std::unique_ptr<Pump> StartPump(uint32_t buffer_size, uint32_t threads) = 0;
    virtual bool Bind(TransportSocket& socket, const sockaddr& addr, socklen_t len) = 0;
    virtual void Close(TransportSocket& socket) = 0;
    virtual bool IsOpen(const TransportSocket& socket) const = 0;
    virtual uint16_t GetBoundPort(const TransportSocket& socket) const = 0;
    virtual bool SetReceiveBufferSize(TransportSocket& socket, int bytes) = 0;
    virtual bool SendTo(TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                        socklen_t to_len) = 0;
    // `to` holds `count` socket addresses of `to_len` bytes each; they are sent to in order, one
    // SendTo each unless the transport has a faster way with the same results.
    virtual uint32_t SendToEach(TransportSocket& socket, const void* data, uint32_t len, const void* to,
                                socklen_t to_len, uint32_t count);
    // The datagrams in order, stopping at the first that fails; answers how many went. One SendTo
    // each unless the transport has a faster way with the same results.
    virtual uint32_t SendEach(TransportSocket& socket, const OutgoingDatagram* datagrams, uint32_t count);
};

// The loop of a transport that sends many datagrams per system call: runs of at most `run`
// datagrams go to send_many(first, n), which answers how many of them went (negative when none
// did). The datagram that stops a run goes alone through send_one(i), which waits for room as a
// single send does; the first that fails there ends the loop. Answers how many went, from the
// first.
template <typename MANY, typename ONE>
uint32_t SendInOrder(uint32_t count, uint32_t run, MANY&& send_many, ONE&& send_one)
{
    uint32_t next = 0;
    while(next < count)
    {
        uint32_t n = count - next < run ? count - next : run;
        int went = send_many(next, n);
        next += went > 0 ? uint32_t(went) : 0;
        if(went < int(n) && !send_one(next++))
            return next - 1;
    }
    return next;
}

// Inline: every send passes here.
inline bool TransportSocket::__SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len)
{
    return _transport->SendTo(*this, data, len, to, to_len);
}

template <typename SADDR>
uint32_t TransportSocket::SendToEach(const void* data, uint32_t len, const SADDR* to, uint32_t count)
{
    return _transport->SendToEach(*this, data, len, to, sizeof(SADDR), count);
}

class SystemTransport : public DatagramTransport
{
public:
    std::unique_ptr<Pump> StartPump(uint32_t buffer_size, uint32_t threads) override;
    bool Bind(TransportSocket& socket, const sockaddr& addr, socklen_t len) override;
    void Close(TransportSocket& socket) override;
    bool IsOpen(const TransportSocket& socket) const override;
    uint16_t GetBoundPort(const TransportSocket& socket) const override;
    bool SetReceiveBufferSize(TransportSocket& socket, int bytes) override;
    bool SendTo(TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                socklen_t to_len) override;
    // By sendmmsg, many datagrams per call.
    uint32_t SendToEach(TransportSocket& socket, const void* data, uint32_t len, const void* to,
                        socklen_t to_len, uint32_t count) override;
    // By sendmmsg, many datagrams per call, through SendInOrder; a run to one destination goes as
    // one message the system cuts into its datagrams, where the system and the path allow it.
    uint32_t SendEach(TransportSocket& socket, const OutgoingDatagram* datagrams, uint32_t count) override;
};
} // namespace jxq
