// The interface table and its refresh, the connection state it moves, the address queries of the
// other modules and the cache directory.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
// Bounds the stack buffers for both families; listings are requested with this limit, so the
// tables hold at most 16 addresses each.
constexpr uint32_t LISTED_MAX = 16;
constexpr uint32_t SETTLE_BEFORE_DETECTION_MS = 100;
constexpr int WATCHER_CHANGING = 1, WATCHER_SETTLED = 2;

using Table = NetworkServiceCore::LocalInterfaceTable;

// Compares the two as sets of addresses; a changed netmask, broadcast or name alone does not count
// as a difference.
bool SameAddresses(const Table& table, const InterfaceAddress* listed, uint32_t n)
{
    uint32_t distinct = 0;
    for(uint32_t i = 0; i < n; i++)
    {
        if(!table.has(listed[i].address))
            return false;
        // The listing may repeat an address, so only first occurrences are counted. With A and B
        // in the table and A, A listed, each listed address is found, but 1 distinct address
        // against 2 entries shows that B is gone.
        bool repeated = std::any_of(
            listed, listed + i, [&](const InterfaceAddress& x) { return x.address == listed[i].address; });
        distinct += repeated ? 0 : 1;
    }
    return distinct == table.size();
}

NetworkServiceCore::LocalInterface MakeEntry(const InterfaceAddress& listed)
{
    // The empty braces zero the name, and the copy below leaves at least its last byte untouched,
    // so the name stays terminated even when it is cut or the listed one has no terminator.
    NetworkServiceCore::LocalInterface e = {listed.address, listed.broadcast, listed.netmask, {}};
    size_t len = strnlen(listed.name, sizeof(listed.name));
    std::memcpy(e.Name, listed.name, std::min(len, sizeof(e.Name) - 1));
    return e;
}

bool Matches(const NetworkServiceCore::LocalInterface& e, uint32_t ip)
{
    // The XOR leaves the differing bits and the mask drops those of the host part. Under a 24-bit
    // mask, last octets 10 and 77 differ by 0x47, which is masked away, so they match. A zero
    // netmask matches any address.
    return ((e.Address ^ ip) & e.Netmask) == 0;
}
} // namespace

// Without force, a change is handled in two steps on separate calls: one must see the watcher
// changing, and a later one must see it settled before the interfaces are listed. A settled state
// with no change noted before it is ignored. With force, the listing happens at once and a pending
// change stays pending.
void NetworkServiceCore::_UpdateLocalAddress(bool force)
{
    if(!force)
    {
        int state = _seam.interfaces->GetChangeState();
        if(!_change_pending)
        {
            if(state == WATCHER_CHANGING)
            {
                _change_pending = true;
                // What was learnt about the outside address belongs to the old interfaces, so it
                // is reset as soon as the change begins and not after it settles.
                if(_dht)
                    _dht->ResetExternalIP();
                if(_lsm)
                    _lsm->ResetExternalPort();
            }
            return;
        }
        if(state != WATCHER_SETTLED)
            return;
        _change_pending = false;
    }

    InterfaceAddress listed[LISTED_MAX];
    uint32_t n = _seam.interfaces->ListIPv4(listed, LISTED_MAX);
    // Done ahead of the IPv4 returns below, so the IPv6 list is refreshed even when IPv4 is
    // unchanged or absent.
    _RefreshIPv6Addresses();
    if(n == 0)
    {
        os::ThreadSafeMutable<LocalInterfaceTable>::Updater(_interfaces)._CreateNew();
        // The forced probes made while disconnected come through here repeatedly; this test keeps
        // them from logging and setting the state again.
        if(GetConnectionState() != NETWORK_DISCONNECTED)
        {
            _port_mapping_state = PORTMAP_NONE;
            _SetConnectionState(NETWORK_DISCONNECTED);
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
                    rt::String_Ref("[NET]: All local interfaces are disconnected."));
        }
        return;
    }
    size_t old_size;
    {
        os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot current(_interfaces);
        // After a disconnect the table is empty, so the first listing with an address cannot match
        // and goes on to leave the disconnected state.
        if(SameAddresses(*current, listed, n))
            return;
        old_size = current->size();
    }
    if(GetConnectionState() == NETWORK_DISCONNECTED)
        _SetConnectionState(GetStartMask() & NETSVC_NAT ? NETWORK_PRIVATE : NETWORK_INTRANET);

    uint32_t added = 0;
    // Filled apart from the published table so that the logging and comparisons below can use it
    // after the updater is gone.
    LocalInterfaceTable fresh;
    {
        os::ThreadSafeMutable<LocalInterfaceTable>::Updater table(_interfaces);
        const LocalInterfaceTable& current = table._ConstObject();
        for(uint32_t i = 0; i < n; i++)
        {
            auto kept = current.find(listed[i].address);
            // A known address keeps its old entry, including mask and name. A new one counts once
            // in added even if the listing repeats it.
            if(kept != current.end())
                fresh[listed[i].address] = kept->second;
            else if(!fresh.has(listed[i].address))
                fresh[listed[i].address] = MakeEntry(listed[i]), added++;
        }
        if(LocalInterfaceTable* published = table._CreateNew())
            *published = fresh;
    }

    for(const auto& [ip, e] : fresh)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_HIGHLIGHT,
                rt::String_Ref("[NET]: IPv4 Local NIC: ") + tos(e.Address) + "/" + tos(e.Netmask) +
                    " Broadcast:" + tos(e.Broadcast) + " " + rt::String_Ref(e.Name));

    uint32_t nat_local = GetNatLocalAddress();
    // Old entries plus new ones equal the fresh size only if nothing was dropped. From A, B to B,
    // C: 2 + 1 is not 2, so an address was lost.
    bool lost = old_size + added != fresh.size();
    bool nat_gone = nat_local && !fresh.has(nat_local);
    // A third reason, with the DHT: it holds 3 votes for our public address, the gateway's
    // external address is known and our address as the gateway sees it is not ours any more.
    bool dht_moved =
        _dht && _dht->IsPublicAddressAvailable() && _upnp_external_v4.Load().IP && !fresh.has(nat_local);
    // Detection starts for a new address while no NAT-side address is known, or when the known one
    // has disappeared. Losing some other address is not enough by itself.
    bool detect = (added && !nat_local) || (lost && nat_gone) || dht_moved;
    _seam.clock->Sleep(SETTLE_BEFORE_DETECTION_MS, _exit);
    if(detect)
        _StartDetection();
    if(_dht)
        _dht->ForceRefresh();
    _UpdateLocalSwarmBroadcastAddresses();
}

void NetworkServiceCore::_UpdateLocalSwarmBroadcastAddresses()
{
    if(!_lsm)
        return;
    uint32_t broadcast[LocalSwarm::BROADCAST_ADDRESSES_MAX];
    uint32_t n = 0;
    {
        // The table is read in its own block, so the snapshot is released before the swarm is
        // called. Entries without broadcast or netmask, and those beyond the array's capacity, are
        // left out.
        os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
        for(const auto& [ip, e] : *table)
            if(e.Broadcast && e.Netmask && n < LocalSwarm::BROADCAST_ADDRESSES_MAX)
                broadcast[n++] = e.Broadcast;
    }
    _lsm->SetBroadcastAddresses(broadcast, n);
    _lsm->ForceRefresh();
}

void NetworkServiceCore::_RefreshIPv6Addresses()
{
    IPv6InterfaceAddress listed[LISTED_MAX];
    uint32_t n = _seam.interfaces->ListIPv6(listed, LISTED_MAX);
    os::ThreadSafeMutable<std::vector<IPv6InterfaceAddress>>::Updater list(_interfaces_v6);
    const std::vector<IPv6InterfaceAddress>& current = list._ConstObject();
    // Sizes are compared first so that std::equal reads no more than n listed entries. The
    // comparison goes by position: the same addresses in another order are published as a new
    // list.
    bool same =
        current.size() == n && std::equal(current.begin(), current.end(), listed,
                                          [](const IPv6InterfaceAddress& a, const IPv6InterfaceAddress& b)
                                          { return std::memcmp(a.address, b.address, 16) == 0; });
    if(same)
        return list.Revert();
    if(std::vector<IPv6InterfaceAddress>* fresh = list._CreateNew())
        fresh->assign(listed, listed + n);
}

bool NetworkServiceCore::IsLocalIP(uint32_t ip) const
{
    os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
    return table->has(ip);
}

uint32_t NetworkServiceCore::GetLocalIP(uint32_t destination) const
{
    os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
    // The first matching entry in table order wins, not the one with the narrowest mask. If none
    // matches, the NAT-side address is used, then the table's first address, and 0 when there are
    // no interfaces.
    for(const auto& [ip, e] : *table)
        if(Matches(e, destination))
            return ip;
    if(uint32_t nat_local = GetNatLocalAddress())
        return nat_local;
    return table->empty() ? 0 : table->begin()->first;
}

bool NetworkServiceCore::IsSubnetIP(uint32_t ip) const
{
    os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
    return std::any_of(table->begin(), table->end(),
                       [&](const auto& entry) { return Matches(entry.second, ip); });
}

const DhtAddress& NetworkServiceCore::GetNodeId() const
{
    // Static because a reference is returned; it must still be valid after the call when there is
    // no DHT.
    static const DhtAddress zero = {};
    return _dht ? _dht->GetNodeId() : zero;
}

IPv4 NetworkServiceCore::GetExternalAddress() const
{
    // With the DHT: its public endpoint when more than 2 votes agree, else the gateway's when
    // complete, else the DHT's.
    const IPv4 upnp = _upnp_external_v4.Load();
    // Without the DHT the gateway's endpoint is returned even if its IP or port is zero, so
    // callers have to check for completeness.
    if(!_dht)
        return upnp;
    if(_dht->IsPublicAddressAvailable() || !upnp.IP || !upnp.Port)
        return _dht->GetPublicAddress();
    return upnp;
}

IPv6 NetworkServiceCore::GetExternalAddressV6() const
{
    const IPv6 upnp = _upnp_external_v6.Load();
    if(!_dht)
        return upnp;
    if(_dht->IsPublicAddressAvailableV6() || upnp.IsAddressZero() || !upnp.Port)
        return _dht->GetPublicAddressV6();
    return upnp;
}

void NetworkServiceCore::SetCachePath(const char* path)
{
    rt::String resolved;
    os::File::ResolveRelativePath(path, resolved);
    // The path is kept even when the directory could not be made; the check below just logs a
    // warning.
    _cache_path = resolved;
    os::File::CreateDirectories(_cache_path.Begin(), false);
    if(!os::File::IsDirectory(_cache_path.Begin()))
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                rt::String_Ref("[NET]: Core cache is not a directory: ") + _cache_path);
}
} // namespace jxq
