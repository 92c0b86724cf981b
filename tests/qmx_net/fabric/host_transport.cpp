/*
 * Carries datagrams between simulated hosts in memory, reporting failures through errno as sockets
 * do. Bind records a socket's family, port and address, and a pump's Add marks that binding as
 * receiving. SendTo finds the sender's binding, asks _Route for target hosts and a source address,
 * and hands the fabric one send for each target. _Receiver matches a port and address to a socket
 * with a pump. The bindings are guarded by the fabric's lock, which the underscored helpers expect
 * to be held already.
 */
#include "tests/qmx_net/fabric/host_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fabric
{
namespace
{
constexpr uint16_t EPHEMERAL_FIRST = 32768;
constexpr uint32_t DATAGRAM_LIMIT = 65507;

const uint8_t* AddressOf(const sockaddr& sa)
{
    return sa.sa_family == AF_INET6
               ? reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr.s6_addr
               : reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(sa).sin_addr);
}

uint16_t PortOf(const sockaddr& sa)
{
    return ntohs(sa.sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(sa).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(sa).sin_port);
}

size_t AddressSize(int family) { return family == AF_INET6 ? 16 : 4; }

bool IsZero(const uint8_t* a, size_t n)
{
    return std::all_of(a, a + n, [](uint8_t b) { return b == 0; });
}

bool IsLoopback(int family, const uint8_t* a)
{
    static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return family == AF_INET ? a[0] == 127 : std::memcmp(a, loopback6, 16) == 0;
}

// Copies the bytes without assuming alignment and keeps network order, so the result compares
// directly with an Interface4's fields.
uint32_t Word(const uint8_t* a)
{
    uint32_t w;
    std::memcpy(&w, a, 4);
    return w;
}

bool HostHas(const Host& h, int family, const uint8_t* a)
{
    if(family == AF_INET)
        return std::any_of(h.v4.begin(), h.v4.end(),
                           [&](const Interface4& i) { return i.address == Word(a); });
    return std::any_of(h.v6.begin(), h.v6.end(),
                       [&](const jxq::IPv6InterfaceAddress& i)
                       { return std::memcmp(i.address, a, 16) == 0; });
}

// Counts whole equal bytes, not bits: fd00::1 and fd00::2 share 15.
size_t CommonPrefix(const uint8_t* a, const uint8_t* b)
{
    size_t n = 0;
    while(n < 16 && a[n] == b[n])
        n++;
    return n;
}
} // namespace

// Runs no threads: it is the mark on a binding that lets _Receiver pick the socket, and it holds
// the buffer size. Its destructor detaches it from the bindings, so it must not outlive the
// transport.
class HostTransport::HostPump : public jxq::DatagramTransport::Pump
{
public:
    HostPump(HostTransport& transport, uint32_t buffer_size)
        : _transport(transport), _buffer_size(buffer_size)
    {
    }
    ~HostPump() override { Terminate(); }

    bool Add(jxq::TransportSocket& socket) override
    {
        std::lock_guard<std::mutex> hold(_transport._fabric._lock);
        auto it = _transport._bindings.find(&socket);
        // The socket must be bound first and belongs to one pump at a time; adding it twice to the
        // same pump fails too.
        if(_terminated || it == _transport._bindings.end() || it->second.pump)
            return false;
        it->second.pump = this;
        return true;
    }
    void Remove(jxq::TransportSocket& socket) override
    {
        std::lock_guard<std::mutex> hold(_transport._fabric._lock);
        auto it = _transport._bindings.find(&socket);
        if(it != _transport._bindings.end() && it->second.pump == this)
            it->second.pump = nullptr;
    }
    void Terminate() override
    {
        std::lock_guard<std::mutex> hold(_transport._fabric._lock);
        // Termination is final: Add refuses from here on, while the sockets stay bound and can
        // still send.
        _terminated = true;
        for(auto& [socket, binding] : _transport._bindings)
            if(binding.pump == this)
                binding.pump = nullptr;
    }
    bool IsTerminated() const override
    {
        std::lock_guard<std::mutex> hold(_transport._fabric._lock);
        return _terminated;
    }
    uint32_t BufferSize() const { return _buffer_size; }

private:
    HostTransport& _transport;
    uint32_t _buffer_size;
    bool _terminated = false;
};

std::unique_ptr<jxq::DatagramTransport::Pump> HostTransport::StartPump(uint32_t buffer_size, uint32_t)
{
    return std::make_unique<HostPump>(*this, buffer_size);
}

// Ignores the bound address, so two sockets on different addresses of one host cannot share a
// port, though an IPv4 and an IPv6 socket can.
bool HostTransport::_PortTaken(int family, uint16_t port) const
{
    auto same = [&](const auto& entry) { return entry.second.family == family && entry.second.port == port; };
    return std::any_of(_bindings.begin(), _bindings.end(), same) ||
           std::find(_host._reserved.begin(), _host._reserved.end(), std::make_pair(family, port)) !=
               _host._reserved.end();
}

bool HostTransport::Bind(jxq::TransportSocket& socket, const sockaddr& addr, socklen_t len)
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    int family = addr.sa_family;
    socklen_t needed = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if((family != AF_INET && family != AF_INET6) || len < needed || (family == AF_INET6 && !_host.ipv6))
        return errno = EAFNOSUPPORT, false;
    const uint8_t* address = AddressOf(addr);
    if(!IsZero(address, AddressSize(family)) && !IsLoopback(family, address) &&
       !HostHas(_host, family, address))
        return errno = EADDRNOTAVAIL, false;
    uint16_t port = PortOf(addr);
    // Port 0 takes the lowest free port from EPHEMERAL_FIRST up: with 32768 and 32769 taken it
    // gives 32770.
    if(port == 0)
        for(port = EPHEMERAL_FIRST; _PortTaken(family, port); port++)
        {
        }
    else if(_PortTaken(family, port))
        return errno = EADDRINUSE, false;
    // A fresh binding has no pump, so a socket bound again must be added to a pump again. An IPv4
    // address fills the first 4 bytes and the rest stay zero.
    Binding b = {family, port, {}, nullptr};
    std::memcpy(b.address, address, AddressSize(family));
    _bindings[&socket] = b;
    return true;
}

void HostTransport::Close(jxq::TransportSocket& socket)
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    _bindings.erase(&socket);
}

bool HostTransport::IsOpen(const jxq::TransportSocket& socket) const
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    return _bindings.count(&socket) != 0;
}

uint16_t HostTransport::GetBoundPort(const jxq::TransportSocket& socket) const
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    auto it = _bindings.find(&socket);
    return it == _bindings.end() ? 0 : it->second.port;
}

bool HostTransport::SetReceiveBufferSize(jxq::TransportSocket& socket, int)
{
    return IsOpen(socket) || (errno = EBADF, false);
}

jxq::TransportSocket* HostTransport::_Receiver(int family, uint16_t port, const uint8_t* destination,
                                               bool any_destination, uint32_t& buffer_size)
{
    // Bind keeps family and port unique, so at most one binding can match.
    for(auto& [socket, b] : _bindings)
    {
        bool address_matches = any_destination || IsZero(b.address, AddressSize(family)) ||
                               std::memcmp(b.address, destination, AddressSize(family)) == 0;
        if(b.family == family && b.port == port && b.pump && address_matches)
        {
            buffer_size = b.pump->BufferSize();
            // Keys are const so that the const queries can look them up; Bind put in a non-const
            // socket, which makes the cast valid.
            return const_cast<jxq::TransportSocket*>(socket);
        }
    }
    return nullptr;
}

bool HostTransport::_Route(int family, const uint8_t* destination, const Binding& from,
                           std::vector<Host*>& targets, uint8_t* source) const
{
    const size_t n = AddressSize(family);
    // Loopback stays on this host, and the source equals the destination whatever the socket is
    // bound to.
    if(IsLoopback(family, destination))
    {
        targets.push_back(&_host);
        std::memcpy(source, destination, n);
        return true;
    }
    if(family == AF_INET6)
    {
        if(_host.v6.empty())
            return false;
        const jxq::IPv6InterfaceAddress* best = &_host.v6[0];
        // Strictly greater keeps the earlier address on a tie. The choice matters only for a
        // socket on the any-address.
        for(const auto& own : _host.v6)
            if(CommonPrefix(own.address, destination) > CommonPrefix(best->address, destination))
                best = &own;
        std::memcpy(source, IsZero(from.address, 16) ? best->address : from.address, 16);
        for(auto& h : _fabric._hosts)
            if(HostHas(*h, AF_INET6, destination))
                return targets.push_back(h.get()), true;
        return true;
    }
    if(_host.v4.empty())
        return false;
    uint32_t to = Word(destination);
    auto facing = std::find_if(_host.v4.begin(), _host.v4.end(),
                               [&](const Interface4& own)
                               { return ((own.address ^ to) & own.netmask) == 0 || own.broadcast == to; });
    const Interface4* out = facing == _host.v4.end() ? &_host.v4[0] : &*facing;
    uint32_t chosen = IsZero(from.address, 4) ? out->address : Word(from.address);
    std::memcpy(source, &chosen, 4);
    bool broadcast = to == INADDR_BROADCAST || to == out->broadcast;
    for(auto& h : _fabric._hosts)
    {
        // A broadcast reaches each host that has an interface with the same netmask and broadcast
        // address, once per host and without leaving out the sender; a unicast stops at the first
        // owner.
        bool reached =
            broadcast ? std::any_of(h->v4.begin(), h->v4.end(),
                                    [&](const Interface4& i)
                                    { return i.netmask == out->netmask && i.broadcast == out->broadcast; })
                      : HostHas(*h, AF_INET, destination);
        if(reached)
        {
            targets.push_back(h.get());
            if(!broadcast)
                break;
        }
    }
    return true;
}

bool HostTransport::SendTo(jxq::TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                           socklen_t to_len)
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    auto it = _bindings.find(&socket);
    if(it == _bindings.end())
        return errno = EBADF, false;
    const Binding& from = it->second;
    socklen_t needed = from.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if(to.sa_family != from.family || to_len < needed)
        return errno = EAFNOSUPPORT, false;
    if(len > DATAGRAM_LIMIT)
        return errno = EMSGSIZE, false;
    // The hook runs with the fabric's lock held, so it must not call anything that takes it, such
    // as Host::Unroutable. A nonzero answer becomes errno, and nothing is routed or counted.
    if(int error = _fabric.send_error ? _fabric.send_error(_host) : 0)
        return errno = error, false;
    std::vector<Host*> targets;
    inet::Datagram::Address source = {};
    uint8_t* source_address;
    socklen_t source_len;
    if(from.family == AF_INET6)
    {
        source.v6.sin6_family = AF_INET6;
        source.v6.sin6_port = htons(from.port);
        source_address = source.v6.sin6_addr.s6_addr;
        source_len = sizeof(sockaddr_in6);
    }
    else
    {
        source.v4.sin_family = AF_INET;
        source.v4.sin_port = htons(from.port);
        source_address = reinterpret_cast<uint8_t*>(&source.v4.sin_addr);
        source_len = sizeof(sockaddr_in);
    }
    if(!_Route(from.family, AddressOf(to), from, targets, source_address))
        return errno = ENETUNREACH, false;
    // A route without a target is no error, as with UDP: the send succeeds and the counter records
    // the loss.
    if(targets.empty())
        _host._unroutable++;
    for(Host* target : targets)
        _fabric._Send(_host, *target, from.family, PortOf(to), static_cast<const uint8_t*>(data), len, source,
                      source_len, AddressOf(to));
    return true;
}
} // namespace fabric
