/*
 * Searches for UPnP gateways, reads their descriptions and sends SOAP actions to the one chosen.
 * Search fills a DeviceList, and ForEachGateway fetches and parses each matching description and
 * lends it to a callback, which must copy what it wants to keep. Discover keeps the control URL,
 * service type and LAN address this way; until it has, the operations that talk to the gateway
 * answer false or an empty listing, since they test the control URL first. Added mappings go into
 * _mappings, which the removal of all mappings and the destructor work through. The IPv6 pinhole
 * shares the search and the walk but no state with the router.
 */
#include "qmx_net/src/upnp_router.h"

#include "Nubo/core/os/process.h"
#include "qmx_net/src/upnp_soap.h"

#include <arpa/inet.h>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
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

// Owns the list miniupnpc allocates. Copying is barred because two owners would free the same list
// twice; an empty list is fine to free.
struct DeviceList
{
    UPNPDev* first = nullptr;
    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() { freeUPNPDevlist(first); }
};

// One device type at a time, as miniupnpc's search goes when it stops at the first type any
// device answers, so that a stop waits for one search window at most.
void Search(bool ipv6, const std::atomic<bool>& stop, DeviceList& devices)
{
    static const char* const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                                        "urn:schemas-upnp-org:service:WANPPPConnection:1", "upnp:rootdevice"};
    for(const char* type : types)
    {
        if(stop)
            return;
        // miniupnpc takes a list of types that ends in a null pointer; this one holds a single
        // type, which leaves room for the stop check between searches.
        const char* const one[] = {type, nullptr};
        int error = 0;
        // Overwriting first loses nothing: the loop goes on only while it is null.
        devices.first = upnpDiscoverDevices(one, SEARCH_WAIT_MS, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                            ipv6 ? 1 : 0, SEARCH_TTL, &error, 0);
        if(devices.first)
            return;
    }
}

// A gateway's description as its device gave it, read by miniupnpc's parser.
struct Gateway
{
    // Zeroed so that the destructor's FreeUPNPUrls finds null pointers, not garbage, wherever no
    // URL was filled in.
    UPNPUrls urls = {};
    IGDdatas data = {};
    std::string lan_address;
    Gateway() = default;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    ~Gateway() { FreeUPNPUrls(&urls); }
};

// Hands every answering Internet gateway device whose description came within the bound, in the
// order of the answers, to take until it answers true.
template <typename TAKE> void ForEachGateway(UpnpHttp& http, const DeviceList& devices, TAKE&& take)
{
    for(UPNPDev* d = devices.first; d; d = d->pNext)
    {
        // The type is matched without its version, so an answer ending in
        // "InternetGatewayDevice:2" passes as well as one ending in ":1". Entries lacking a type
        // or a description URL are passed over before either is used.
        if(!d->st || !d->descURL || !std::strstr(d->st, "device:InternetGatewayDevice"))
            continue;
        UpnpAnswer answer;
        // A device that fails here costs at most its own exchange limit, and the walk goes on with
        // the next one.
        if(!http.Get(d->descURL, d->scope_id, answer) || answer.status != 200)
            continue;
        // Made anew for every device and freed at the end of the pass, so pointers into it must
        // not outlive the call of take.
        Gateway gateway;
        parserootdesc(answer.body.data(), int(answer.body.size()), &gateway.data);
        // Turns the control paths of the description, which may be relative, into full URLs based
        // on the description's own; the scope gives link-local IPv6 URLs their zone.
        GetUPNPUrls(&gateway.urls, &gateway.data, d->descURL, d->scope_id);
        gateway.lan_address = answer.local_address;
        if(take(gateway))
            return;
    }
}

// Serves both the URL pointers, which may be null, and the fixed text arrays, which are empty when
// the description lacked the element.
bool NotEmpty(const char* text) { return text && text[0]; }

struct ProtocolText
{
    char text[4];
    // The protocol number carries its letters in its first three bytes in memory. On a
    // little-endian machine 0x00504455 holds 0x55, 0x44, 0x50, which reads "UDP"; the fourth byte
    // is dropped for the NUL.
    explicit ProtocolText(uint32_t protocol)
    {
        std::memcpy(text, &protocol, 3);
        text[3] = '\0';
    }
};

// The router and its exchanges keep a reference to the flag, so it has to be a static that
// outlives the call; the same holds for the clock below.
const std::atomic<bool>& NeverStopped()
{
    static const std::atomic<bool> never{false};
    return never;
}

NetworkClock& MachineClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

UPnpRouter::UPnpRouter() : UPnpRouter(NeverStopped(), MachineClock()) {}

UPnpRouter::UPnpRouter(const std::atomic<bool>& stop, NetworkClock& clock)
    : _app_name("upnpMap"), _stop(stop), _clock(clock), _http(stop, clock)
{
}

UPnpRouter::~UPnpRouter()
{
    // A separate exchange object, because _http would allow each deletion its longer default
    // limit. The limit is per mapping: three recorded mappings and a gateway that accepts but
    // stays silent take about 6 s.
    UpnpHttp farewell(_stop, _clock, FAREWELL_MS);
    _RemoveAll(farewell);
}

void UPnpRouter::SetAppName(const rt::String_Ref& name) { _app_name = name; }

bool UPnpRouter::Discover(bool ipv6)
{
    DeviceList devices;
    Search(ipv6, _stop, devices);
    // Returns before any field changes, so a search without answers leaves an earlier gateway in
    // use.
    if(!devices.first)
        return false;
    ForEachGateway(_http, devices,
                   [&](const Gateway& g)
                   {
                       // Answering false sends the walk on to the next gateway; the fields below
                       // are set only once both texts are there, so they always come from the same
                       // device.
                       if(!NotEmpty(g.urls.controlURL) || !NotEmpty(g.data.first.servicetype))
                           return false;
                       _control_url = g.urls.controlURL;
                       _service_type = g.data.first.servicetype;
                       _lan_address = rt::String_Ref(g.lan_address.c_str());
                       // Put together here, not when a mapping is made: a name set after Discover
                       // shows in the description only after the next Discover that takes a
                       // gateway.
                       _description = _app_name + "-" + os::GetProcessId();
                       return true;
                   });
    // Does not tell that a gateway was taken. That shows in _control_url, which the operations
    // test for themselves.
    return true;
}

bool UPnpRouter::GetExternalIP(rt::String& address)
{
    if(_control_url.IsEmpty())
        return false;
    UpnpSoapResult r = UpnpSoapAction(_http, _control_url, _service_type, "GetExternalIPAddress", {});
    const std::string external = r.Value("NewExternalIPAddress");
    // A successful answer may still lack the address, so both are tested; the caller's string is
    // changed only on success.
    if(r.code != UPNP_SOAP_DONE || external.empty())
        return false;
    address = rt::String_Ref(external.c_str());
    return true;
}

// Looks up one entry by the three values that identify a mapping: remote host (empty for any),
// external port and protocol. When the answer lacks the elements, client and port come back empty,
// so they are worth reading only with UPNP_SOAP_DONE.
int UPnpRouter::_GetSpecificEntry(const std::string& external_port, const char* protocol, std::string& client,
                                  std::string& internal_port)
{
    UpnpSoapResult r = UpnpSoapAction(
        _http, _control_url, _service_type, "GetSpecificPortMappingEntry",
        {{"NewRemoteHost", ""}, {"NewExternalPort", external_port}, {"NewProtocol", protocol}});
    client = r.Value("NewInternalClient");
    internal_port = r.Value("NewInternalPort");
    return r.code;
}

// Looks up the port first, then acts on the code. An entry that is already ours is recorded
// without a new request; another's ends in false; any error code leads to an AddPortMapping
// request. For internal 4000 and external 5000, an entry to our address and port "4000" is ours,
// one to port "4001" is not.
bool UPnpRouter::AddPortMapping(int internal_port, int external_port, uint32_t protocol)
{
    if(_control_url.IsEmpty())
        return false;
    const std::string external = std::to_string(external_port), internal = std::to_string(internal_port);
    const ProtocolText proto(protocol);
    const std::string lan(_lan_address.Begin(), _lan_address.GetLength());
    std::string client, port;
    // Holds client and port by reference, so it judges whichever lookup ran last. The comparison
    // is of text, so the gateway has to write the address and the port just as we do.
    auto ours = [&] { return client == lan && port == internal; };
    int answer = _GetSpecificEntry(external, proto.text, client, port);
    if(answer == UPNP_SOAP_DONE && !ours())
        return false; // another's mapping, left as it is
    // A gateway that did not answer the lookup is not asked again, which would cost a second wait
    // of up to the full limit.
    if(answer == UPNP_SOAP_NO_ANSWER)
        return false;
    if(answer != UPNP_SOAP_DONE) // no entry (714, or a gateway that cannot tell): asked for
    {
        answer = UpnpSoapAction(_http, _control_url, _service_type, "AddPortMapping",
                                {{"NewRemoteHost", ""},
                                 {"NewExternalPort", external},
                                 {"NewProtocol", proto.text},
                                 {"NewInternalPort", internal},
                                 {"NewInternalClient", lan},
                                 {"NewEnabled", "1"},
                                 {"NewPortMappingDescription",
                                  std::string(_description.Begin(), _description.GetLength())},
                                 {"NewLeaseDuration", "0"}})
                     .code;
        // On a conflict the entry in the way may be our own, so it is looked up once more. The
        // order of the conditions matters: the lookup must refill client and port before ours()
        // reads them.
        if(answer == CONFLICT_IN_MAPPING_ENTRY &&
           _GetSpecificEntry(external, proto.text, client, port) == UPNP_SOAP_DONE && ours())
            answer = UPNP_SOAP_DONE;
    }
    if(answer != UPNP_SOAP_DONE)
        return false;
    // Recorded without a look for duplicates: adding the same port twice gives two records, and
    // later two deletion requests.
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
    // Since the record stays, a later removal of all mappings asks for this port's deletion again.
    return _Remove(_http, external_port, protocol);
}

bool UPnpRouter::_Remove(UpnpHttp& http, int external_port, uint32_t protocol)
{
    if(_control_url.IsEmpty())
        return false;
    // Remote host, external port and protocol must be the same as in the AddPortMapping request,
    // because together they name the entry to delete.
    return UpnpSoapAction(http, _control_url, _service_type, "DeletePortMapping",
                          {{"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", ProtocolText(protocol).text}})
               .code == UPNP_SOAP_DONE;
}

void UPnpRouter::RemoveAllPortMapping() { _RemoveAll(_http); }

void UPnpRouter::_RemoveAll(UpnpHttp& http)
{
    // The results are not looked at: a refused deletion does not keep the others from being tried,
    // and its record is forgotten with the rest.
    for(const Port& p : _mappings)
    {
        uint32_t protocol = 0;
        // The reverse of ProtocolText: the three letters go back to the bytes they came from and
        // the zeroed fourth stays 0, so the deletion names the protocol the mapping was added
        // with.
        std::memcpy(&protocol, p.Protocol, 3);
        _Remove(http, p.ExternalPort, protocol);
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
        UpnpSoapResult e = UpnpSoapAction(_http, _control_url, _service_type, "GetGenericPortMappingEntry",
                                          {{"NewPortMappingIndex", std::to_string(i)}});
        // The normal end of the listing: a gateway answers an index past its table with an error.
        // A timeout or a stop ends it the same way, and the lines gathered so far stay in the
        // listing.
        if(e.code != UPNP_SOAP_DONE)
            return;
        std::string index = std::to_string(i);
        // Index 42 gets three spaces in front. The size test keeps the unsigned subtraction from
        // wrapping at six digits, which LISTING_MAX allows.
        listing += rt::String_Ref(std::string(index.size() < 5 ? 5 - index.size() : 0, ' ') + index + ": " +
                                  e.Value("NewExternalPort") + "/" + e.Value("NewProtocol") + " => " +
                                  e.Value("NewInternalPort") + " (" + e.Value("NewInternalClient") + ") " +
                                  e.Value("NewEnabled") + " " + e.Value("NewLeaseDuration") + " " +
                                  e.Value("NewPortMappingDescription") + "\n");
    }
}

bool UPnPIPv6FirewallControl::AddPinhole(const IPv6& endpoint)
{
    DeviceList devices;
    // Searches over IPv6 and with a flag that stays down, so a caller cannot cut it short.
    Search(true, NeverStopped(), devices);
    if(!devices.first)
        return false;
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, endpoint.IP, address, sizeof(address));
    const std::string port = std::to_string(endpoint.GetPort());
    // Its limit holds for each exchange, not for the whole call: every description and both
    // actions below may take up to EXCHANGE_MAX_MS.
    UpnpHttp http(NeverStopped(), MachineClock());
    bool found = false;
    ForEachGateway(http, devices,
                   [&](const Gateway& g)
                   {
                       // The firewall control service has its own URL and type in the description,
                       // apart from the connection service that Discover reads.
                       const char* url = g.urls.controlURL_6FC;
                       const char* type = g.data.IPv6FC.servicetype;
                       if(!NotEmpty(url) || !NotEmpty(type))
                           return false;
                       // Neither this answer nor that of AddPinhole is looked at; the result of
                       // the call rests on the service having been offered.
                       UpnpSoapAction(http, url, type, "GetFirewallStatus", {});
                       UpnpSoapAction(http, url, type, "AddPinhole",
                                      {{"RemoteHost", "empty"},
                                       {"RemotePort", "0"},
                                       {"InternalClient", address},
                                       {"InternalPort", port},
                                       {"Protocol", "17"},
                                       {"LeaseTime", "86400"}});
                       // The assignment does two things: it records the find for the return below,
                       // and its value true ends the walk at this gateway.
                       return found = true;
                   });
    return found;
}
} // namespace jxq
