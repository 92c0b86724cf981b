#pragma once
// Small helpers for tests of the network library: endpoints from texts, and recorders of the core
// events posted, the packets a kind's receiver got, the ticks a subscriber got and the datagrams a
// bare socket got. Each records under its own lock, so receivers on several threads may feed it.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace fabric
{
// "10.0.0.1" or "fd00::1" with a port.
inline jxq::NetworkAddress Endpoint(const std::string& ip, uint16_t port)
{
    jxq::NetworkAddress a;
    if(ip.find(':') != std::string::npos)
    {
        jxq::IPv6 v6 = {};
        inet_pton(AF_INET6, ip.c_str(), v6.IP);
        v6.Port = htons(port);
        a.SetIPv6(v6);
        return a;
    }
    uint32_t v4 = 0;
    inet_pton(AF_INET, ip.c_str(), &v4);
    a.SetIPv4(jxq::IPv4{v4, htons(port)});
    return a;
}

// The address and port bytes of an endpoint, as relay trailers carry them.
inline std::string AddressBytes(const jxq::NetworkAddress& a)
{
    return std::string(reinterpret_cast<const char*>(a.Bytes),
                       a.IsIPv4() ? sizeof(jxq::IPv4) : sizeof(jxq::IPv6));
}

// Subscribed to the core event bus while it lives.
class EventRecorder : public jxq::CoreEventSink
{
public:
    struct Event
    {
        uint32_t module, event;
        std::string json;
        bool has_json;
    };

    EventRecorder() { jxq::CoreEvents::Get().Subscribe(this); }
    ~EventRecorder() { jxq::CoreEvents::Get().Unsubscribe(this); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    void OnCoreEventNotify(uint32_t module, uint32_t event, const char* json, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _events.push_back({module, event, json ? std::string(json, length) : std::string(), json != nullptr});
        _posted.notify_all();
    }
    // For cores on real threads: true once the condition holds, looked at after every event.
    template <typename PRED> bool WaitUntil(PRED&& condition, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _posted.wait_for(hold, timeout, condition);
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _events;
    }
    size_t Count(uint32_t module, uint32_t event)
    {
        std::lock_guard<std::mutex> hold(_lock);
        return size_t(std::count_if(_events.begin(), _events.end(),
                                    [&](const Event& e) { return e.module == module && e.event == event; }));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _events.clear();
    }

private:
    std::mutex _lock;
    std::condition_variable _posted;
    std::vector<Event> _events;
};

// Bound to packet kinds of a core; keeps every packet with its context.
class PacketRecorder
{
public:
    struct Packet
    {
        std::string bytes;
        jxq::NetworkAddress sender;
        bool has_outer;
        jxq::NetworkAddress outer_sender;
        uint32_t flags;
    };

    void BindTo(jxq::NetworkServiceCore& core, uint8_t kind)
    {
        core.SetPacketOnRecvCallBack(kind, this, &PacketRecorder::OnPacket);
    }
    void OnPacket(const void* data, uint32_t length, const jxq::PacketRecvContext& context)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _packets.push_back({std::string(static_cast<const char*>(data), length), context.sender,
                            context.outer != nullptr,
                            context.outer ? context.outer->sender : jxq::NetworkAddress(), context.flags});
        _arrived.notify_all();
    }
    // For cores on real sockets: true once count packets arrived.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _arrived.wait_for(hold, timeout, [&] { return _packets.size() >= count; });
    }
    std::vector<Packet> Packets()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _packets;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _packets.clear();
    }

private:
    std::mutex _lock;
    std::condition_variable _arrived;
    std::vector<Packet> _packets;
};

// A tick subscriber that keeps the tick numbers it was called with.
class TickRecorder
{
public:
    void OnTick(uint32_t tick, int64_t)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _ticks.push_back(tick);
    }
    std::vector<uint32_t> Ticks()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _ticks;
    }

private:
    std::mutex _lock;
    std::vector<uint32_t> _ticks;
};
// A bare socket with a pump of its own: sends hand-made datagrams and keeps what arrives.
class RawSocket : public jxq::TransportSocket
{
public:
    struct Datagram
    {
        std::string bytes;
        jxq::NetworkAddress from;
    };

    explicit RawSocket(jxq::DatagramTransport& transport)
        : TransportSocket(transport), _pump(transport.StartPump(jxq::NetworkServiceCore::DATAGRAM_MAX, 1))
    {
    }
    ~RawSocket() override { _pump->Terminate(); }

    // On the any-address of the family; port 0 lets the transport pick.
    bool Open(int family, uint16_t port = 0)
    {
        return (family == AF_INET6 ? _Bind<sockaddr_in6>(port) : _Bind<sockaddr_in>(port)) &&
               _pump->Add(*this);
    }
    bool SendTo(const std::string& bytes, const jxq::NetworkAddress& to)
    {
        return to.IsIPv6() ? _SendTo<sockaddr_in6>(bytes, to.v6) : _SendTo<sockaddr_in>(bytes, to.v4);
    }
    void OnRecv(inet::Datagram* d) override
    {
        if(!d)
            return;
        std::lock_guard<std::mutex> hold(_lock);
        Datagram got{std::string(reinterpret_cast<const char*>(d->buffer), size_t(d->length)), {}};
        got.from.SetSocketAddress(&d->addr.sa, d->addr_len);
        _received.push_back(got);
    }
    std::vector<Datagram> Received()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _received;
    }

private:
    std::unique_ptr<jxq::DatagramTransport::Pump> _pump;

    template <typename SADDR> bool _Bind(uint16_t port)
    {
        inet::InetAddrT<SADDR> any;
        any.SetPort(port);
        return Bind(any);
    }
    template <typename SADDR, typename ENDPOINT> bool _SendTo(const std::string& bytes, const ENDPOINT& to)
    {
        inet::InetAddrT<SADDR> sa;
        to.CopyTo(sa);
        return __SendTo(bytes.data(), uint32_t(bytes.size()), reinterpret_cast<const sockaddr&>(sa),
                        sizeof(sa));
    }
    std::mutex _lock;
    std::vector<Datagram> _received;
};
} // namespace fabric
