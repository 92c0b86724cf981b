/*
 * Turns the system's interface list into classified NetworkInterface records and tracks network
 * changes. The system lists one entry per address, so _Populate merges entries of the same name
 * into one record. Separately, a watcher thread waits on a routing-netlink socket and stamps the
 * time of each change into _last_change, the atomic it shares with GetState, which callers poll to
 * learn when a burst of changes has settled.
 */
#include "Nubo/core/inet/network_interfaces.h"

#include "Nubo/core/inet/rtnetlink_watch.h"
#include "Nubo/core/os/sleep.h"
#include "Nubo/core/os/timestamp.h"

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace inet
{
namespace
{
// Keeps the watcher from spinning when the socket cannot be opened or keeps failing.
constexpr uint32_t REOPEN_PAUSE_MS = 1000;
constexpr uint32_t WAIT_SLICE_MS = 200; // how soon the watcher sees its stop flag

int64_t WallClockMs() { return os::Timestamp::Get(); }

// Unused prefix slots are null and are skipped by Matches.
struct NameRule
{
    uint32_t type;
    const char* prefixes[6];
};

// First match wins. The node's own names come first and keep their types on every platform.
const NameRule NAME_RULES[] = {
    {NITYPE_HOTSPOT, {"bridge", "ap", "swlan"}},
    {NITYPE_ADHOC, {"awdl", "p2p"}},
    {NITYPE_LAN, {"llw", "eth", "wlp", "en", "em"}},
    {NITYPE_USB, {"XHC", "usb"}},
    {NITYPE_CELLULAR, {"pdp_ip", "rmnet"}},
    {NITYPE_VPN, {"utun", "vpn", "tun"}},
    {NITYPE_TUNNEL, {"gif", "stf", "sit", "ipsec"}},
    // Linux names the table above leaves out: virtual bridges and veth pairs are "other".
    {NITYPE_OTHER, {"veth", "virbr", "docker", "br"}},
    {NITYPE_LAN, {"wl"}},
    {NITYPE_CELLULAR, {"wwan"}},
    {NITYPE_VPN, {"wg"}},
};

bool Matches(const NameRule& rule, const char* name)
{
    // "wlan" counts anywhere in a name, not just at its start. Earlier rules still win: swlan0 is
    // a hotspot and p2p-wlan0-0 is ad hoc.
    if(rule.type == NITYPE_LAN && std::strstr(name, "wlan"))
        return true;
    for(const char* prefix : rule.prefixes)
        if(prefix && std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// The system also lists entries with no address or with one of another family, such as the
// link-layer entry; they describe the interface but add no IP address.
bool HasAddress(const ifaddrs& e)
{
    return e.ifa_addr && (e.ifa_addr->sa_family == AF_INET || e.ifa_addr->sa_family == AF_INET6);
}

uint32_t IPv4Of(const sockaddr* sa)
{
    return sa && sa->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr : 0;
}

void AddAddress(NetworkInterface& r, const ifaddrs& e, bool skip_trivial)
{
    if(e.ifa_addr->sa_family == AF_INET6)
    {
        const uint8_t* ip = reinterpret_cast<const sockaddr_in6*>(e.ifa_addr)->sin6_addr.s6_addr;
        // Addresses past V6_MAX are dropped without notice, as are IPv4 addresses past V4_MAX
        // below.
        if(r.v6Count < NetworkInterface::V6_MAX &&
           !(skip_trivial && NetworkInterfaces::_IsIPv6AddressTrivial(ip)))
            std::memcpy(r.v6[r.v6Count++], ip, 16);
        return;
    }
    if(r.v4Count >= NetworkInterface::V4_MAX)
        return;
    NetworkInterface::IPv4& v4 = r.v4[r.v4Count++];
    v4.LocalIP = IPv4Of(e.ifa_addr);
    v4.SubnetMask = IPv4Of(e.ifa_netmask);
    v4.BroadcastIP = IPv4Of(e.ifa_ifu.ifu_broadaddr);
    if(!v4.BroadcastIP && v4.SubnetMask)
        v4.BroadcastIP = v4.LocalIP | ~v4.SubnetMask;
}

NetworkInterface* FindByName(NetworkInterfaceList& list, const char* name)
{
    // Only the first 31 characters are compared, because that is all _Populate stores of a name.
    for(NetworkInterface& r : list)
        if(std::strncmp(r.Name, name, sizeof(r.Name) - 1) == 0)
            return &r;
    return nullptr;
}
} // namespace

// Names decide before flags, so a point-to-point interface called tun0 is a VPN; the flags only
// sort names that no rule knows.
uint32_t NetworkInterfaces::_ClassifyInterface(const char* name, unsigned flags)
{
    for(const NameRule& rule : NAME_RULES)
        if(Matches(rule, name))
            return rule.type;
    if(flags & IFF_LOOPBACK)
        return NITYPE_LOOPBACK;
    if(flags & IFF_POINTOPOINT)
        return NITYPE_ADHOC;
    return NITYPE_OTHER;
}

void NetworkInterfaces::_Populate(const ifaddrs* entries, NetworkInterfaceList& list, bool only_up,
                                  bool skip_trivial)
{
    list.ShrinkSize(0);
    for(const ifaddrs* e = entries; e; e = e->ifa_next)
    {
        bool up = e->ifa_flags & IFF_UP;
        if(!up && only_up)
            continue;
        if(skip_trivial && (e->ifa_flags & IFF_LOOPBACK))
            continue;
        bool addressed = up && HasAddress(*e);
        if(NetworkInterface* known = FindByName(list, e->ifa_name))
        {
            // A record can start without an address and go online when a later entry of the same
            // name brings one.
            if(addressed)
                known->Type |= NITYPE_ONLINE, AddAddress(*known, *e, skip_trivial);
            continue;
        }
        uint32_t type = _ClassifyInterface(e->ifa_name, e->ifa_flags);
        // A skipped tunnel leaves no record, so each of its further entries is classified and
        // skipped again.
        if(skip_trivial && type == NITYPE_TUNNEL)
            continue;
        // The record starts zeroed, so the counts begin at 0 and the name copied below keeps its
        // terminator even when it is cut.
        NetworkInterface& r = list.push_back(NetworkInterface{});
        std::strncpy(r.Name, e->ifa_name, sizeof(r.Name) - 1);
        r.Type = type | (addressed ? uint32_t(NITYPE_ONLINE) : 0) |
                 (e->ifa_flags & IFF_MULTICAST ? uint32_t(NITYPE_MULTICAST) : 0);
        if(addressed)
            AddAddress(r, *e, skip_trivial);
    }
}

bool NetworkInterfaces::Populate(NetworkInterfaceList& list, bool only_up, bool skip_trivial)
{
    // Emptied before the system is asked, so a failure leaves an empty list and not the previous
    // one.
    list.ShrinkSize(0);
    ifaddrs* entries = nullptr;
    if(getifaddrs(&entries) != 0)
        return false;
    _Populate(entries, list, only_up, skip_trivial);
    freeifaddrs(entries);
    return true;
}

NetworkInterfaces::NetworkInterfaces(Clock clock, bool watch) : _clock(clock ? clock : WallClockMs)
{
    if(watch)
        _watcher.Create(&_WaitingFunc, this);
}

NetworkInterfaces::~NetworkInterfaces()
{
    // The thread uses this object's members, so it must have ended before they are destroyed. The
    // flag goes first, or the wait would have nothing to end it.
    _watcher.stop = true;
    _watcher.WaitForEnding();
}

int NetworkInterfaces::GetState()
{
    int64_t last = _last_change.load();
    if(last == 0)
        return 0;
    // With the last change at 10000, a call at 11500 still answers 1 and a call at 11501 answers
    // 2. A new change restarts the window.
    if(_clock() - last <= SETTLE_MS)
        return 1;
    // A change that arrives meanwhile stays pending.
    _last_change.compare_exchange_strong(last, 0);
    return 2;
}

uint32_t NetworkInterfaces::_WaitingFunc(void* self)
{
    static_cast<NetworkInterfaces*>(self)->_Watch();
    return 0;
}

void NetworkInterfaces::_Watch()
{
    _details::RtnetlinkWatch watch;
    while(!_watcher.stop)
    {
        if(watch.Open())
        {
            int got;
            // A quiet slice answers 0 and just leads to another look at the stop flag. A negative
            // answer means the socket failed, so it is closed and opened anew after the pause.
            while(!_watcher.stop && (got = watch.Wait(WAIT_SLICE_MS)) >= 0)
                if(got > 0)
                    _OnNetworkChange();
            watch.Close();
        }
        os::Sleep(REOPEN_PAUSE_MS, &_watcher.stop);
    }
}
} // namespace inet
