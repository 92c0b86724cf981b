#pragma once
// fakegw::GatewayNetwork: a LAN behind an Internet gateway, made of network namespaces: the
// gateway's namespace holds the bridge br0 (10.88.0.1/24, fd88::1/64) and a WAN link wan0; each
// client namespace joins the bridge by a veth pair (client n: 10.88.0.<n + 2>, fd88::<n + 2> on
// its link lan0, with the LAN's broadcast address, which LAN discovery sends to). Clients route
// only 239.0.0.0/8 (the SSDP group), so nothing leaves the LAN.
//
// The gateway runs Debian's miniupnpd (nftables backend, IGD on br0, WAN address 1.2.3.4
// declared, since it refuses reserved ones; secure mode, so clients map only to themselves),
// with or without the firewall chains it needs to map, or this directory's FakeUPnpGateway.
//
// Threads: one test thread drives it.
// On failure: Ready() is false and Why() says what this machine lacks (tests skip then).
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_net/gateway/fake_upnp_gateway.h"

#include <memory>
#include <string>
#include <vector>

namespace fakegw
{
class GatewayNetwork
{
public:
    static constexpr const char* GATEWAY_V4 = "10.88.0.1";
    static constexpr const char* GATEWAY_V6 = "fd88::1";
    static constexpr const char* EXTERNAL_IP = "1.2.3.4";

    explicit GatewayNetwork(int clients);
    ~GatewayNetwork();

    bool Ready() const { return _why.empty(); }
    const std::string& Why() const { return _why; }

    fabric::NamespaceThread& Gateway() { return _gateway; }
    fabric::NamespaceThread& Client(int n) { return *_clients[size_t(n)]; }
    static std::string ClientV4(int n) { return "10.88.0." + std::to_string(n + 2); }
    static std::string ClientV6(int n) { return "fd88::" + std::to_string(n + 2); }

    // miniupnpd on the gateway; with firewall chains it maps, without them it answers 501. False
    // (with Why()) when it does not come up.
    bool StartMiniupnpd(bool firewall_chains);
    void StopMiniupnpd();
    // A fake gateway on the bridge, of the family of the address given, made in the gateway's
    // namespace.
    std::unique_ptr<FakeUPnpGateway> StartFake(bool ipv6);

private:
    fabric::NamespaceThread _gateway;
    std::vector<std::unique_ptr<fabric::NamespaceThread>> _clients;
    std::string _why;
    std::string _directory; // miniupnpd's configuration and log
    pid_t _miniupnpd = 0;
};
} // namespace fakegw
