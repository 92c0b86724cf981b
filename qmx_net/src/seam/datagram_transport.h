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
// SendToEach answers how many went, each failure as SendTo would have failed.
#include "Nubo/core/inet/datagram_pump.h"

#include <cstdint>
#include <memory>

namespace jxq
{
class DatagramTransport;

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
};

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
};
} // namespace jxq
