#include "qmx_net/src/seam/datagram_transport.h"

#include <algorithm>
#include <sys/socket.h>

namespace jxq
{
TransportSocket::~TransportSocket() { TransportSocket::Close(); }

bool TransportSocket::Bind(const sockaddr& addr, socklen_t len)
{
    Close();
    return _transport->Bind(*this, addr, len);
}

void TransportSocket::Close() { _transport->Close(*this); }

bool TransportSocket::IsOpen() const { return _transport->IsOpen(*this); }

uint16_t TransportSocket::GetBoundPort() const { return _transport->GetBoundPort(*this); }

bool TransportSocket::SetReceiveBufferSize(int bytes)
{
    return _transport->SetReceiveBufferSize(*this, bytes);
}

bool TransportSocket::__SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len)
{
    return _transport->SendTo(*this, data, len, to, to_len);
}

uint32_t TransportSocket::SendEach(const OutgoingDatagram* datagrams, uint32_t count)
{
    return _transport->SendEach(*this, datagrams, count);
}

namespace
{
const sockaddr& AddressAt(const void* to, socklen_t to_len, uint32_t i)
{
    return *reinterpret_cast<const sockaddr*>(static_cast<const uint8_t*>(to) + size_t(i) * to_len);
}
} // namespace

uint32_t DatagramTransport::SendToEach(TransportSocket& socket, const void* data, uint32_t len,
                                       const void* to, socklen_t to_len, uint32_t count)
{
    uint32_t sent = 0;
    for(uint32_t i = 0; i < count; i++)
        sent += SendTo(socket, data, len, AddressAt(to, to_len, i), to_len);
    return sent;
}

uint32_t DatagramTransport::SendEach(TransportSocket& socket, const OutgoingDatagram* datagrams,
                                     uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        if(!SendTo(socket, datagrams[i].data, datagrams[i].len, *datagrams[i].to, datagrams[i].to_len))
            return i;
    return count;
}

namespace
{
// For sendmmsg: the bytes to one socket address.
mmsghdr Message(iovec& bytes, const sockaddr& to, socklen_t to_len)
{
    mmsghdr m = {};
    m.msg_hdr.msg_name = const_cast<sockaddr*>(&to);
    m.msg_hdr.msg_namelen = to_len;
    m.msg_hdr.msg_iov = &bytes;
    m.msg_hdr.msg_iovlen = 1;
    return m;
}

class SystemPump : public DatagramTransport::Pump
{
    inet::DatagramPump<TransportSocket> _pump;

public:
    bool Init(uint32_t buffer_size, uint32_t threads) { return _pump.Init(buffer_size, threads); }
    bool Add(TransportSocket& socket) override { return _pump.AddObject(&socket); }
    void Remove(TransportSocket& socket) override { _pump._RemoveObject(socket.GetHandle()); }
    void Terminate() override { _pump.Term(); }
    bool IsTerminated() const override { return _pump.IsTerminated(); }
};
} // namespace

std::unique_ptr<DatagramTransport::Pump> SystemTransport::StartPump(uint32_t buffer_size, uint32_t threads)
{
    auto pump = std::make_unique<SystemPump>();
    if(!pump->Init(buffer_size, threads))
        return nullptr;
    return pump;
}

bool SystemTransport::Bind(TransportSocket& socket, const sockaddr& addr, socklen_t len)
{
    inet::DatagramSocket& s = socket;
    if(addr.sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6)))
        return s.Create(reinterpret_cast<const sockaddr_in6&>(addr));
    if(addr.sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
        return s.Create(reinterpret_cast<const sockaddr_in&>(addr));
    errno = EAFNOSUPPORT;
    return false;
}

void SystemTransport::Close(TransportSocket& socket) { socket.inet::Socket::Close(); }

bool SystemTransport::IsOpen(const TransportSocket& socket) const { return socket.IsValid(); }

uint16_t SystemTransport::GetBoundPort(const TransportSocket& socket) const { return socket.GetBindPort(); }

bool SystemTransport::SetReceiveBufferSize(TransportSocket& socket, int bytes)
{
    return socket.SetBufferSize(bytes, true);
}

bool SystemTransport::SendTo(TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                             socklen_t to_len)
{
    inet::DatagramSocket& s = socket;
    return s.__SendTo(data, len, &to, int(to_len));
}

uint32_t SystemTransport::SendToEach(TransportSocket& socket, const void* data, uint32_t len, const void* to,
                                     socklen_t to_len, uint32_t count)
{
    constexpr uint32_t BATCH = 64;
    iovec bytes = {const_cast<void*>(data), len};
    mmsghdr messages[BATCH];
    uint32_t sent = 0;
    for(uint32_t next = 0; next < count;)
    {
        uint32_t n = std::min(count - next, BATCH);
        for(uint32_t i = 0; i < n; i++)
            messages[i] = Message(bytes, AddressAt(to, to_len, next + i), to_len);
        int went = sendmmsg(socket.GetHandle(), messages, n, MSG_NOSIGNAL);
        uint32_t whole = went > 0 ? uint32_t(went) : 0; // a datagram socket sends each whole or not
        sent += whole;
        next += whole;
        // The datagram that stopped the call goes alone, which waits for room in a full buffer
        // and fails as a single send fails; the rest follow in the next call.
        if(whole < n)
            sent += SendTo(socket, data, len, AddressAt(to, to_len, next++), to_len);
    }
    return sent;
}

uint32_t SystemTransport::SendEach(TransportSocket& socket, const OutgoingDatagram* datagrams, uint32_t count)
{
    constexpr uint32_t RUN = 64;
    iovec bytes[RUN];
    mmsghdr messages[RUN];
    auto send_many = [&](uint32_t first, uint32_t n)
    {
        for(uint32_t i = 0; i < n; i++)
        {
            const OutgoingDatagram& d = datagrams[first + i];
            bytes[i] = {const_cast<void*>(d.data), d.len};
            messages[i] = Message(bytes[i], *d.to, d.to_len);
        }
        return sendmmsg(socket.GetHandle(), messages, n, MSG_NOSIGNAL);
    };
    auto send_one = [&](uint32_t i)
    { return SendTo(socket, datagrams[i].data, datagrams[i].len, *datagrams[i].to, datagrams[i].to_len); };
    return SendInOrder(count, RUN, send_many, send_one);
}
} // namespace jxq
