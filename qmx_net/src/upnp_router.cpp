#include "qmx_net/src/upnp_router.h"

#include "Nubo/core/os/process.h"

#include <arpa/inet.h>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <string>

namespace jxq
{
namespace
{
constexpr int SEARCH_WAIT_MS = 1000;
constexpr unsigned char SEARCH_TTL = 2;
constexpr int CONFLICT_IN_MAPPING_ENTRY = 718;
// Every port of two protocols: a gateway whose table never ends is not read further.
constexpr uint32_t LISTING_MAX = 2 * 65536;

struct DeviceList
{
    UPNPDev* first;
    ~DeviceList() { freeUPNPDevlist(first); }
};

DeviceList Search(bool ipv6)
{
    static const char* const targets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                          "urn:schemas-upnp-org:service:WANIPConnection:1",
                                          "urn:schemas-upnp-org:service:WANPPPConnection:1",
                                          "upnp:rootdevice", nullptr};
    int error = 0;
    return {upnpDiscoverDevices(targets, SEARCH_WAIT_MS, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, ipv6 ? 1 : 0,
                                SEARCH_TTL, &error, 0)};
}

// A gateway's description as its device gave it.
struct Gateway
{
    UPNPUrls urls = {};
    IGDdatas data = {};
    char lan_address[256] = {};
    ~Gateway() { FreeUPNPUrls(&urls); }
};

// Hands every answering Internet gateway device, in the order of the answers, to take until it
// answers true.
template <typename TAKE> void ForEachGateway(const DeviceList& devices, TAKE&& take)
{
    for(UPNPDev* d = devices.first; d; d = d->pNext)
    {
        if(!d->st || !d->descURL || !std::strstr(d->st, "device:InternetGatewayDevice"))
            continue;
        Gateway gateway;
        if(UPNP_GetIGDFromUrl(d->descURL, &gateway.urls, &gateway.data, gateway.lan_address,
                              sizeof(gateway.lan_address)) &&
           take(gateway))
            return;
    }
}

struct ProtocolText
{
    char text[4];
    explicit ProtocolText(uint32_t protocol)
    {
        std::memcpy(text, &protocol, 3);
        text[3] = '\0';
    }
};
} // namespace

UPnpRouter::UPnpRouter() : _app_name("upnpMap") {}

UPnpRouter::~UPnpRouter() { RemoveAllPortMapping(); }

void UPnpRouter::SetAppName(const rt::String_Ref& name) { _app_name = name; }

bool UPnpRouter::Discover(bool ipv6)
{
    DeviceList devices = Search(ipv6);
    if(!devices.first)
        return false;
    ForEachGateway(devices,
                   [&](const Gateway& g)
                   {
                       _control_url = g.urls.controlURL;
                       _service_type = g.data.first.servicetype;
                       _lan_address = g.lan_address;
                       _description = _app_name + "-" + os::GetProcessId();
                       return true;
                   });
    return true;
}

bool UPnpRouter::GetExternalIP(rt::String& address)
{
    if(_control_url.IsEmpty())
        return false;
    char text[64] = {};
    if(UPNP_GetExternalIPAddress(_control_url.Begin(), _service_type.Begin(), text) != UPNPCOMMAND_SUCCESS)
        return false;
    address = text;
    return true;
}

bool UPnpRouter::AddPortMapping(int internal_port, int external_port, uint32_t protocol)
{
    if(_control_url.IsEmpty())
        return false;
    std::string external = std::to_string(external_port), internal = std::to_string(internal_port);
    ProtocolText proto(protocol);
    int answer =
        UPNP_AddPortMapping(_control_url.Begin(), _service_type.Begin(), external.c_str(), internal.c_str(),
                            _lan_address.Begin(), _description.Begin(), proto.text, nullptr, nullptr);
    if(answer == CONFLICT_IN_MAPPING_ENTRY)
    {
        char client[64] = {}, port[16] = {}, description[96] = {}, enabled[8] = {}, lease[24] = {};
        bool ours = UPNP_GetSpecificPortMappingEntry(_control_url.Begin(), _service_type.Begin(),
                                                     external.c_str(), proto.text, nullptr, client, port,
                                                     description, enabled, lease) == UPNPCOMMAND_SUCCESS &&
                    _lan_address == rt::String_Ref(client) && internal == port;
        answer = ours ? UPNPCOMMAND_SUCCESS : answer;
    }
    if(answer != UPNPCOMMAND_SUCCESS)
        return false;
    _AddExtPortsMapped(protocol, external_port);
    return true;
}

void UPnpRouter::_AddExtPortsMapped(uint32_t protocol, int external_port)
{
    Port p = {{}, external_port};
    std::memcpy(p.Protocol, ProtocolText(protocol).text, sizeof(p.Protocol));
    _mappings.push_back(p);
}

bool UPnpRouter::RemovePortMapping(int external_port, uint32_t protocol)
{
    if(_control_url.IsEmpty())
        return false;
    return UPNP_DeletePortMapping(_control_url.Begin(), _service_type.Begin(),
                                  std::to_string(external_port).c_str(), ProtocolText(protocol).text,
                                  nullptr) == UPNPCOMMAND_SUCCESS;
}

void UPnpRouter::RemoveAllPortMapping()
{
    for(const Port& p : _mappings)
    {
        uint32_t protocol = 0;
        std::memcpy(&protocol, p.Protocol, 3);
        RemovePortMapping(p.ExternalPort, protocol);
    }
    _mappings.clear();
}

void UPnpRouter::PopulateAllPortMapping(rt::String& listing)
{
    listing = rt::String_Ref();
    if(_control_url.IsEmpty())
        return;
    for(uint32_t i = 0; i < LISTING_MAX; i++)
    {
        char external[16] = {}, client[64] = {}, internal[16] = {}, protocol[8] = {}, description[96] = {},
             enabled[8] = {}, remote[80] = {}, lease[24] = {};
        if(UPNP_GetGenericPortMappingEntry(_control_url.Begin(), _service_type.Begin(),
                                           std::to_string(i).c_str(), external, client, internal, protocol,
                                           description, enabled, remote, lease) != UPNPCOMMAND_SUCCESS)
            return;
        std::string index = std::to_string(i);
        listing += rt::String_Ref(std::string(index.size() < 5 ? 5 - index.size() : 0, ' ') + index) + ": " +
                   external + "/" + protocol + " => " + internal + " (" + client + ") " + enabled + " " +
                   lease + " " + description + "\n";
    }
}

bool UPnPIPv6FirewallControl::AddPinhole(const IPv6& endpoint)
{
    DeviceList devices = Search(true);
    if(!devices.first)
        return false;
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, endpoint.IP, address, sizeof(address));
    std::string port = std::to_string(endpoint.GetPort());
    bool found = false;
    ForEachGateway(devices,
                   [&](const Gateway& g)
                   {
                       const char* url = g.urls.controlURL_6FC;
                       const char* type = g.data.IPv6FC.servicetype;
                       if(!url || !type[0])
                           return false;
                       int enabled = 0, allowed = 0;
                       UPNP_GetFirewallStatus(url, type, &enabled, &allowed);
                       char pinhole_id[16] = {};
                       UPNP_AddPinhole(url, type, "empty", "0", address, port.c_str(), "17", "86400",
                                       pinhole_id);
                       return found = true;
                   });
    return found;
}
} // namespace jxq
