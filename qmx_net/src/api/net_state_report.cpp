// The readable report of the network state, for the console's "net.report" and the social
// node's core report.
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/api_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"

#include <arpa/inet.h>
#include <string>

namespace jxq
{
namespace
{
using api_text::Text;

const char* OnOff(bool on) { return on ? "on" : "off"; }

// A mapping is "mapped/WAN" when the DHT's voted public endpoint carries the mapped port.
const char* PortMappingWord(uint32_t state, bool seen_from_wan)
{
    // The state is used as the index, so the order of the words must follow the values of the port
    // mapping states. A state beyond the table, such as 6, gives "n/a".
    static const char* const words[] = {"n/a", "resolving", "mapping", "mapped/LAN", "failed", "on"};
    if(state == PORTMAP_MAPPED && seen_from_wan)
        return "mapped/WAN";
    return state < std::size(words) ? words[state] : "n/a";
}

const char* NetworkWord(uint32_t state)
{
    switch(state)
    {
    case NETWORK_PRIVATE: return "Private Network: ";
    case NETWORK_INTRANET: return "Private Intranet: ";
    // Every other state is worded as public. The disconnected state doesn't get this far, because
    // the report returns before asking for the word.
    default: return "Public Network: ";
    }
}
} // namespace

void NetworkServiceCore::GetNetStateReport(rt::String& out) const
{
    os::ReadWriteMutex::Holder<false> modules(_module_lock);
    _AppendNetStateReport(out);
}

// The caller must hold the module lock. The text is first built in a local string and appended to
// the output in one step, ahead of what the modules write themselves.
void NetworkServiceCore::_AppendNetStateReport(rt::String& out) const
{
    uint32_t state = GetConnectionState();
    if(state == NETWORK_DISCONNECTED)
    {
        out += "*** All Local Networks are Disconnected ***";
        return;
    }
    std::string r = "*** Network State Report ***\n";
    r += NetworkWord(state) + Text(tos(GetExternalAddress()));
    // Without a NAT-side address the first entry of the interface table stands in for it, combined
    // with the UDP port. One snapshot serves both the empty test and the read, so the entry can't
    // vanish between them.
    if(uint32_t nat_local = GetNatLocalAddress())
        r += " (" + Text(tos(nat_local)) + ")";
    else
    {
        os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
        // htons puts the port in network byte order, the form in which the address type keeps it.
        if(!table->empty())
            r += " (" + Text(tos(IPv4{table->begin()->first, htons(uint16_t(GetUdpPort()))})) + ")";
    }
    r += "\nIPv6:";
    IPv6 v6 = GetExternalAddressV6();
    // The address is shown only when IPv6 is open and both port and address are non-zero,
    // otherwise "off".
    r += IsIPv6Open() && v6.Port && !v6.IsAddressZero() ? Text(tos(v6)) : std::string("off");
    r += " Tick:" + std::to_string(GetTickCount()) + "\n";

    uint32_t mask = GetStartMask();
    // DHT and LSM are judged by whether the module exists and show a count. The flags after them
    // come from the start mask.
    r += _dht ? "DHT:" + std::to_string(_dht->GetRoutingTableSize()) : std::string("DHT:off");
    r += _lsm ? " LSM:" + std::to_string(_lsm->GetPeerCount()) : std::string(" LSM:off");
    r += std::string(" GNT:") + OnOff(mask & NETSVC_GNT) + " GDP:" + OnOff(mask & NETSVC_GDP) +
         " PBC:" + OnOff(mask & NETSVC_PBC) + " HOB:" + OnOff(mask & NETSVC_HOB) +
         " MLT:" + OnOff(mask & NETSVC_MLT) + " \n";
    r += std::string(_api ? "API:on " : "API:off ") + "NAT:" +
         ((mask & NETSVC_NAT) ? PortMappingWord(GetPortMappingState(), _IsMappingSeenFromWan()) : "off") +
         "\n";

    int64_t now = GetNetworkTime();
    r += "NetTime: " + Text(rt::String(rt::tos::Timestamp<>(now, true))) + " (" + std::to_string(now) + ")";
    if(_gnt)
    {
        r += "\n(D/V=" + std::to_string(_gnt->GetOffset()) + "/" + std::to_string(_gnt->GetDeviation()) + ")";
        if(!_gnt->IsStable())
            r += " - Resolving";
        else if(_gnt->IsCasting())
            r += " - Casting S=" + std::to_string(_gnt->GetStage());
    }
    r += "\n";
    // This has to come before the module reports below, which append straight to the output.
    out += rt::String_Ref(r);
    if(_dht)
    {
        out += "\n";
        _dht->GetStateReport(out);
    }
    if(_lsm)
    {
        // The extra line break only separates the two module reports, so it is left out when there
        // is no DHT report above.
        if(_dht)
            out += "\n";
        _lsm->GetStateReport(out);
    }
}

bool NetworkServiceCore::_IsMappingSeenFromWan() const
{
    // Only the ports are compared, not the addresses. Without a DHT or a known public address the
    // answer is false, and a mapped port is then reported as "mapped/LAN".
    return _dht && _dht->IsPublicAddressAvailable() &&
           _dht->GetPublicAddress().Port == _upnp_external_v4.Load().Port;
}
} // namespace jxq
