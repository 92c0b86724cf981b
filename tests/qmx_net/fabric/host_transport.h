#pragma once
// The datagram transport of one fabric host: its sockets' bindings and pumps, and the road of a
// datagram from a socket to the hosts it reaches (fabric.h tells the rules).
#include "tests/qmx_net/fabric/fabric.h"

#include <map>

namespace fabric
{
class HostTransport : public jxq::DatagramTransport
{
public:
    HostTransport(Fabric& fabric, Host& host) : _fabric(fabric), _host(host) {}

    std::unique_ptr<Pump> StartPump(uint32_t buffer_size, uint32_t threads) override;
    bool Bind(jxq::TransportSocket& socket, const sockaddr& addr, socklen_t len) override;
    void Close(jxq::TransportSocket& socket) override;
    bool IsOpen(const jxq::TransportSocket& socket) const override;
    uint16_t GetBoundPort(const jxq::TransportSocket& socket) const override;
    bool SetReceiveBufferSize(jxq::TransportSocket& socket, int bytes) override;
    bool SendTo(jxq::TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                socklen_t to_len) override;

    class HostPump;
    struct Binding
    {
        int family;
        uint16_t port;
        uint8_t address[16]; // the bound address; all zero for the any-address
        HostPump* pump;      // null while not receiving
    };

    // Under the fabric's lock: the socket that takes a datagram to that port and address, with
    // its receive buffer size; null when none receives.
    jxq::TransportSocket* _Receiver(int family, uint16_t port, const uint8_t* destination,
                                    bool any_destination, uint32_t& buffer_size);
    // Under the fabric's lock.
    bool _PortTaken(int family, uint16_t port) const;

private:
    Fabric& _fabric;
    Host& _host;
    std::map<const jxq::TransportSocket*, Binding> _bindings;

    // Under the fabric's lock: the hosts a datagram to the destination reaches, and the source
    // address it carries. False when the host has no route (no address of the family).
    bool _Route(int family, const uint8_t* destination, const Binding& from, std::vector<Host*>& targets,
                uint8_t* source) const;
};
} // namespace fabric
