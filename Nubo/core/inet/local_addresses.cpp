/*
 * Lists the machine's addresses of one family from the system's interface list, and reads the host
 * name. The public overloads bundle their output arrays into one LocalAddressOut and share a
 * template that reads the list, has GetLocalAddressT filter and order it, frees it and adds the
 * loopback address if wanted. Entries move through the parallel arrays together, so one index
 * describes the same interface address in each array given, apart from the loopback tail, which
 * goes to addrs alone.
 */
#include "Nubo/core/inet/local_addresses.h"

#include "Nubo/core/inet/address_bytes.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

namespace inet
{
namespace
{
using _details::FamilyOf;

constexpr unsigned PREFIXES_MAX = 64;
// Both markers are negative, so neither can be mistaken for a prefix index, and NO_PREFIX also
// compares below any best value in GetLocalAddressT.
constexpr int NO_PREFIX = -1;
constexpr int SKIP = -2;

bool IsUsable(const sockaddr_in& a)
{
    uint32_t ip = ntohl(a.sin_addr.s_addr);
    return ip != 0 && ip != 0xFFFFFFFF && ip != INADDR_LOOPBACK;
}

bool IsUsable(const sockaddr_in6& a) { return !_details::IsPlaceholderIPv6(a.sin6_addr); }

template <typename SADDR> InetAddrT<SADDR> Loopback()
{
    InetAddrT<SADDR> a;
    if constexpr(FamilyOf<SADDR>() == AF_INET)
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        a.sin6_addr = in6addr_loopback;
    return a;
}

// A whole socket address of the family, or the zeroed address when the system gives none.
template <typename SADDR> InetAddrT<SADDR> Whole(const sockaddr* sa)
{
    InetAddrT<SADDR> a;
    if(sa && sa->sa_family == FamilyOf<SADDR>())
        std::memcpy(static_cast<SADDR*>(&a), sa, sizeof(SADDR));
    return a;
}

// The mask stays in network byte order; 0 stands for an entry without an IPv4 mask.
uint32_t MaskOf(const ifaddrs& e)
{
    return e.ifa_netmask && e.ifa_netmask->sa_family == AF_INET
               ? reinterpret_cast<const sockaddr_in*>(e.ifa_netmask)->sin_addr.s_addr
               : 0;
}

struct Prefixes
{
    rt::String_Ref items[PREFIXES_MAX];
    unsigned count = 0;

    // The items are views into text, so text must outlive this object. Null text leaves count at
    // 0, which means no filtering.
    explicit Prefixes(const char* text)
    {
        if(text)
            count = rt::String_Ref(text).Split<false, '"', '\''>(items, PREFIXES_MAX, rt::CharacterSet(",;"));
    }

    // The index of the first prefix the name starts with; NO_PREFIX without prefixes.
    int PreferenceOf(const char* name) const
    {
        if(!count)
            return NO_PREFIX;
        // The order of the prefixes is the order of preference: with "eth,wlan", eth0 gives 0,
        // wlan0 gives 1 and lo gives SKIP.
        for(unsigned i = 0; i < count; i++)
            if(rt::String_Ref(name).StartsWith(items[i]))
                return int(i);
        return SKIP;
    }
};

// The optional arrays must follow addrs here, or a mask or name would end up beside another
// interface's address.
template <typename SADDR> void CopyEntry(const LocalAddressOut<SADDR>& out, uint32_t from, uint32_t to)
{
    out.addrs[to] = out.addrs[from];
    if(out.peers)
        out.peers[to] = out.peers[from];
    if(out.masks)
        out.masks[to] = out.masks[from];
    if(out.names)
        out.names[to] = out.names[from];
}

template <typename SADDR> void WriteEntry(const LocalAddressOut<SADDR>& out, uint32_t at, const ifaddrs& e)
{
    out.addrs[at] = Whole<SADDR>(e.ifa_addr);
    out.addrs[at].SetPort(0);
    if(out.peers)
        out.peers[at] = Whole<SADDR>(e.ifa_ifu.ifu_broadaddr);
    if(out.masks)
        out.masks[at] = MaskOf(e);
    if(out.names)
        out.names[at] = e.ifa_name;
}

template <typename SADDR>
uint32_t ListLocalAddresses(const LocalAddressOut<SADDR>& out, bool no_loopback, const char* prefixes)
{
    ifaddrs* list = nullptr;
    uint32_t n = 0;
    if(getifaddrs(&list) == 0)
    {
        n = GetLocalAddressT<SADDR>(list, out, prefixes);
        freeifaddrs(list);
    }
    // This also runs when the list could not be read, so a caller that accepts loopback still gets
    // one address as long as max is not 0.
    if(n < out.max && !no_loopback)
        out.addrs[n++] = Loopback<SADDR>();
    return n;
}
} // namespace

template <typename SADDR>
uint32_t GetLocalAddressT(const ifaddrs* list, const LocalAddressOut<SADDR>& out, const char* prefixes)
{
    Prefixes wanted(prefixes);
    uint32_t n = 0;
    // Higher than any prefix index, which is at most 63, so the first accepted entry takes the
    // front.
    int best = 100;
    for(const ifaddrs* e = list; e && n < out.max; e = e->ifa_next)
    {
        if(!e->ifa_addr || e->ifa_addr->sa_family != FamilyOf<SADDR>() || !(e->ifa_flags & IFF_UP))
            continue;
        int preference = wanted.PreferenceOf(e->ifa_name);
        if(preference == SKIP || !IsUsable(*reinterpret_cast<const SADDR*>(e->ifa_addr)))
            continue;
        uint32_t at = n;
        // The front entry moves to the free slot n and the new one takes its place. Without
        // prefixes, a, b, c end up as c, a, b. With "eth,wlan", a later wlan0 is written at the
        // end once eth0 is in front, since 1 is above the best value 0. For the first entry the
        // copy is from slot 0 to itself.
        if(preference <= best)
        {
            CopyEntry(out, 0, n);
            at = 0, best = preference;
        }
        WriteEntry(out, at, *e);
        n++;
    }
    return n;
}

// The header only declares the template, so these instantiations are what other source files link
// against.
template uint32_t GetLocalAddressT<sockaddr_in>(const ifaddrs*, const LocalAddressOut<sockaddr_in>&,
                                                const char*);
template uint32_t GetLocalAddressT<sockaddr_in6>(const ifaddrs*, const LocalAddressOut<sockaddr_in6>&,
                                                 const char*);

uint32_t GetLocalAddresses(InetAddr* addrs, uint32_t max, bool no_loopback, InetAddr* broadcasts,
                           uint32_t* masks, const char* prefixes, rt::String* names)
{
    return ListLocalAddresses<sockaddr_in>({addrs, max, broadcasts, masks, names}, no_loopback, prefixes);
}

uint32_t GetLocalAddresses(InetAddrT<sockaddr_in6>* addrs, uint32_t max, bool no_loopback,
                           InetAddrT<sockaddr_in6>* destinations, const char* prefixes, rt::String* names)
{
    return ListLocalAddresses<sockaddr_in6>({addrs, max, destinations, nullptr, names}, no_loopback,
                                            prefixes);
}

void GetHostName(rt::String& name)
{
    char buf[1024];
    if(gethostname(buf, sizeof(buf)) != 0)
    {
        name = rt::String_Ref();
        return;
    }
    // A name cut to fit the buffer may come back without a terminator, which the string calls
    // below rely on.
    buf[sizeof(buf) - 1] = '\0';
    const char* dot = std::strchr(buf, '.');
    name = rt::String_Ref(buf, dot ? dot : buf + std::strlen(buf));
}
} // namespace inet
