#pragma once
// jxq::UPnpRouter: a client of one UPnP Internet gateway, found by an SSDP search: its external
// address, UDP and TCP port mappings to our LAN address, and the listing of its mapping table.
// Every mapping it adds is recorded, and its destructor asks the gateway to delete them all.
// Mappings carry the description "<application name>-<process id>" ("upnpMap" until set), have
// no lease limit and accept any remote host.
//
// jxq::UPnPIPv6FirewallControl::AddPinhole opens an inbound UDP pinhole for an IPv6 endpoint in
// the first gateway that offers IPv6 firewall control. jxq::UPnpGatewaySource makes UPnpRouters
// for the core's NAT detection runs.
//
// The search waits 1000 ms for answers; the gateway's other answers take as long as the gateway
// takes.
//
// Threads: a router is used by one thread at a time; AddPinhole from any thread.
// On failure: operations answer false (a gateway's error, no gateway, no answer); nothing is
// logged. A mapping the gateway already holds for that port counts as added only when it
// forwards to our LAN address and to the same internal port.
#include "qmx_net/src/nat_gateway.h"
#include "qmx_net/src/net_address.h"

#include <vector>

namespace jxq
{
class UPnpRouter : public NatGateway
{
public:
    struct Port
    {
        char Protocol[4]; // "UDP", "TCP": up to three letters and a NUL
        int ExternalPort;
    };

    UPnpRouter();
    ~UPnpRouter() override;
    UPnpRouter(const UPnpRouter&) = delete;
    UPnpRouter& operator=(const UPnpRouter&) = delete;

    void SetAppName(const rt::String_Ref& name) override;
    // Takes the first Internet gateway device among the answers; true when any device answered.
    bool Discover(bool ipv6) override;
    bool GetExternalIP(rt::String& address) override;
    rt::String_Ref GetLanAddress() const override { return _lan_address; }
    bool AddPortMapping(int internal_port, int external_port, uint32_t protocol) override;
    // Records a mapping without asking the gateway.
    void _AddExtPortsMapped(uint32_t protocol, int external_port);
    // Deletes the gateway's mapping of that port; the record stays.
    bool RemovePortMapping(int external_port, uint32_t protocol);
    // Deletes every recorded mapping, in the order recorded, and forgets them.
    void RemoveAllPortMapping();
    // One line per entry of the gateway's mapping table:
    // "<index, 5 wide>: <external port>/<protocol> => <internal port> (<client>) <enabled> <lease>
    // <description>".
    void PopulateAllPortMapping(rt::String& listing);

    const rt::String& GetControlUrl() const { return _control_url; }
    const rt::String& GetDescription() const { return _description; }
    const std::vector<Port>& GetMappings() const { return _mappings; }

private:
    rt::String _app_name;
    rt::String _control_url;
    rt::String _service_type;
    rt::String _lan_address;
    rt::String _description;
    std::vector<Port> _mappings;
};

class UPnPIPv6FirewallControl
{
public:
    // True when a gateway with IPv6 firewall control was found, whether or not it opened the
    // pinhole (for 86400 s, from any remote host).
    static bool AddPinhole(const IPv6& endpoint);
};

class UPnpGatewaySource : public NatGatewaySource
{
public:
    std::unique_ptr<NatGateway> MakeGateway() override { return std::make_unique<UPnpRouter>(); }
};
} // namespace jxq
