#include "qmx_net/src/seam/datagram_transport.h"

#include "Nubo/core/inet/control_message.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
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

namespace
{
// One send the system cuts into datagrams (UDP_SEGMENT) carries at most this many, of at most this
// many bytes together: below what one IP packet holds in either family.
constexpr uint32_t SEGMENTS_MAX = 64;
constexpr uint32_t SEGMENTED_BYTES_MAX = 65000;

bool SameDestination(const OutgoingDatagram& a, const OutgoingDatagram& b)
{
    return a.to_len == b.to_len && std::memcmp(a.to, b.to, a.to_len) == 0;
}

// How many of the n datagrams from d one segmented send can carry: to one destination, each as
// long as the first, but for the last, which may be shorter; an empty one would vanish in it.
uint32_t SegmentedRun(const OutgoingDatagram* d, uint32_t n)
{
    uint32_t k = 1, total = d[0].len;
    while(k < n && k < SEGMENTS_MAX && d[k].len && d[k].len <= d[0].len &&
          total + d[k].len <= SEGMENTED_BYTES_MAX && SameDestination(d[k], d[0]))
    {
        total += d[k].len;
        if(d[k++].len < d[0].len)
            break;
    }
    return k;
}
} // namespace

// Runs to one destination go as one message that the system cuts into the datagrams, which costs
// one pass through the stack for the run instead of one per datagram. A segmented message that
// fails (a path too narrow for it, a system without segmenting) sent nothing; from then on the
// call sends one message per datagram, so each failure is the one a plain send would meet.
uint32_t SystemTransport::SendEach(TransportSocket& socket, const OutgoingDatagram* datagrams, uint32_t count)
{
    constexpr uint32_t RUN = 64;
    iovec bytes[RUN];
    mmsghdr messages[RUN];
    uint32_t carried[RUN]; // datagrams per message
    alignas(cmsghdr) inet::ControlArea<uint16_t> controls[RUN];
    bool segment = true;
    auto send_many = [&](uint32_t first, uint32_t n)
    {
        uint32_t m = 0;
        for(uint32_t i = 0; i < n; i += carried[m++])
        {
            const OutgoingDatagram* d = datagrams + first + i;
            carried[m] = segment ? SegmentedRun(d, n - i) : 1;
            for(uint32_t k = 0; k < carried[m]; k++)
                bytes[i + k] = {const_cast<void*>(d[k].data), d[k].len};
            messages[m] = Message(bytes[i], *d->to, d->to_len);
            messages[m].msg_hdr.msg_iovlen = carried[m];
            if(carried[m] > 1)
                inet::PutControlMessage(messages[m].msg_hdr, controls[m], SOL_UDP, UDP_SEGMENT,
                                        uint16_t(d->len));
        }
        int went = sendmmsg(socket.GetHandle(), messages, m, MSG_NOSIGNAL);
        uint32_t whole = went > 0 ? uint32_t(went) : 0, sent = 0;
        for(uint32_t k = 0; k < whole; k++)
            sent += carried[k];
        if(whole < m && carried[whole] > 1)
            segment = false;
        return sent ? int(sent) : went;
    };
    auto send_one = [&](uint32_t i)
    { return SendTo(socket, datagrams[i].data, datagrams[i].len, *datagrams[i].to, datagrams[i].to_len); };
    return SendInOrder(count, RUN, send_many, send_one);
}
} // namespace jxq
