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
// The search (miniupnpc's) asks for one device type at a time, waiting 1000 ms for answers, and
// looks at the stop flag between types. The device description and every SOAP answer come
// through a bounded exchange (upnp_http.h: 64 KiB, 10 s, ended by the stop flag) before
// miniupnpc's parsers read them, so a gateway that trickles or floods holds neither the caller nor
// its memory.
//
// The destructor's deletions take at most FAREWELL_MS each: a gateway slower than that keeps the
// mapping, and the stop of the core that made it does not wait longer.
//
// A mapping the gateway already holds for the port is looked up before one is asked for: a
// gateway lets a client replace its own mappings, and one of another program of this host would
// otherwise become ours and be deleted with ours. It counts as added only when it forwards to our
// LAN address and to the same internal port; else it is left alone.
//
// Threads: a router is used by one thread at a time; AddPinhole from any thread.
// On failure: operations answer false (a gateway's error, no gateway, no answer within the
// bound, a stop); nothing is logged.
#include "qmx_net/src/nat_gateway.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/upnp_http.h"

#include <atomic>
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
    static constexpr int64_t FAREWELL_MS = 2000;

    // Never stopped, on the machine's clock.
    UPnpRouter();
    // Its exchanges end once stop is raised; their deadlines read the clock.
    UPnpRouter(const std::atomic<bool>& stop, NetworkClock& clock);
    ~UPnpRouter() override;
    UPnpRouter(const UPnpRouter&) = delete;
    UPnpRouter& operator=(const UPnpRouter&) = delete;

    void SetAppName(const rt::String_Ref& name) override;
    // Takes the first Internet gateway device among the answers whose description names a WAN
    // connection service; true when any device answered.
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
    const std::atomic<bool>& _stop;
    NetworkClock& _clock;
    UpnpHttp _http;

    void _RemoveAll(UpnpHttp& http);
    bool _Remove(UpnpHttp& http, int external_port, uint32_t protocol);
    // The gateway's entry for the port: its internal client and port, when it answered 0.
    int _GetSpecificEntry(const std::string& external_port, const char* protocol, std::string& client,
                          std::string& internal_port);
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
    explicit UPnpGatewaySource(NetworkClock& clock) : _clock(clock) {}
    std::unique_ptr<NatGateway> MakeGateway(const std::atomic<bool>& stop) override
    {
        return std::make_unique<UPnpRouter>(stop, _clock);
    }

private:
    NetworkClock& _clock;
};
} // namespace jxq
