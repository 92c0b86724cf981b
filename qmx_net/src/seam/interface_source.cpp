/*
 * Copies the system's interface addresses into arrays the caller owns, returning how many entries
 * were filled. IPv4 goes through parallel local arrays, IPv6 through a list of interfaces that is
 * flattened into single addresses.
 */
#include "qmx_net/src/seam/interface_source.h"

#include "Nubo/core/inet/local_addresses.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
uint32_t SystemInterfaces::ListIPv4(InterfaceAddress* out, uint32_t max)
{
    constexpr uint32_t LIST_MAX = 64;
    inet::InetAddr addrs[LIST_MAX], broadcasts[LIST_MAX];
    uint32_t masks[LIST_MAX];
    rt::String names[LIST_MAX];
    // The smaller limit protects both the caller's array and the local ones: a max of 100 still
    // yields at most 64.
    uint32_t n =
        inet::GetLocalAddresses(addrs, std::min(max, LIST_MAX), true, broadcasts, masks, nullptr, names);
    for(uint32_t i = 0; i < n; i++)
    {
        InterfaceAddress& a = out[i];
        a.address = addrs[i].sin_addr.s_addr;
        a.broadcast = broadcasts[i].sin_addr.s_addr;
        a.netmask = masks[i];
        // A 40-byte name is cut to 31, leaving room for the terminator.
        uint64_t len = std::min<uint64_t>(names[i].GetLength(), sizeof(a.name) - 1);
        std::memcpy(a.name, names[i].Begin(), len);
        a.name[len] = 0;
    }
    return n;
}

uint32_t SystemInterfaces::ListIPv6(IPv6InterfaceAddress* out, uint32_t max)
{
    inet::NetworkInterfaceList list;
    if(!inet::NetworkInterfaces::Populate(list, true, true))
        return 0;
    uint32_t n = 0;
    for(uint32_t i = 0; i < list.GetSize(); i++)
    {
        const inet::NetworkInterface& nic = list[i];
        if(nic.GetType() == inet::NITYPE_LOOPBACK)
            continue;
        // Once out is full, the remaining interfaces add nothing.
        for(uint32_t k = 0; k < nic.v6Count && n < max; k++)
            std::memcpy(out[n++].address, nic.v6[k], 16);
    }
    return n;
}
} // namespace jxq
