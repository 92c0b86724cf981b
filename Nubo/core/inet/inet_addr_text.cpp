// Socket addresses from text: "host", "host:port", ":port" and "port".
#include "Nubo/core/inet/inet_addr.h"

#include "Nubo/core/inet/address_bytes.h"
#include "Nubo/core/inet/local_addresses.h"
#include "Nubo/core/rt/string_ref.h"

#include <netdb.h>

namespace inet
{
namespace
{
using _details::AddressBytes;
using _details::AddressSizeOf;
using _details::FamilyOf;

// A port out of range reads as 0, which no destination accepts.
uint16_t ReadPort(const rt::String_Ref& text)
{
    // A port that cannot be read also comes out as 0, so callers have no separate error to check.
    uint16_t port = 0;
    return text.ToNumber(port) < 0 ? 0 : port;
}

// Empty text passes too, so SetAddressT handles an empty piece before it asks.
bool IsAllDigits(const rt::String_Ref& text)
{
    for(char c : std::string_view(text.Begin(), text.GetLength()))
        if(c < '0' || c > '9')
            return false;
    return true;
}

// The system's first answer for the name, when it is a whole address of the family and not all ones.
template <typename SADDR> bool LookUp(const char* host, InetAddrT<SADDR>& a)
{
    addrinfo hints = {};
    hints.ai_family = FamilyOf<SADDR>();
    addrinfo* found = nullptr;
    if(getaddrinfo(host, nullptr, &hints, &found) != 0)
        return false;
    // Only the first result is looked at. Its length must match as well as its family, because the
    // address is read through SADDR below.
    bool usable = found->ai_family == FamilyOf<SADDR>() && found->ai_addrlen == sizeof(SADDR);
    if(usable)
    {
        const uint8_t* ip = AddressBytes(*reinterpret_cast<const SADDR*>(found->ai_addr));
        usable = !_details::IsAllOnes(ip, AddressSizeOf<SADDR>());
        if(usable)
            std::memcpy(AddressBytes(a), ip, AddressSizeOf<SADDR>());
    }
    // ip points into this list, so the bytes are copied out before it is freed.
    freeaddrinfo(found);
    return usable;
}

template <typename SADDR> bool Resolve(InetAddrT<SADDR>& a, const rt::String_Ref& host)
{
    // The host is a view with no terminator of its own, while inet_pton and getaddrinfo need one.
    // A name that would leave no room for it is refused, not cut.
    char name[NI_MAXHOST];
    if(host.GetLength() >= sizeof(name))
        return false;
    std::memcpy(name, host.Begin(), host.GetLength());
    name[host.GetLength()] = '\0';
    // A numeric address is taken directly; only other text goes on to the blocking lookup.
    return inet_pton(FamilyOf<SADDR>(), name, AddressBytes(a)) == 1 || LookUp(name, a);
}

// The first local address, keeping the port already chosen.
template <typename SADDR> bool FirstLocal(InetAddrT<SADDR>& a)
{
    InetAddrT<SADDR> local;
    if(GetLocalAddresses(&local, 1, true) != 1)
        return false;
    // The listing hands out addresses with port 0, so the port is saved before the whole address
    // is replaced.
    uint16_t port = a.GetPort();
    a = local;
    a.SetPort(port);
    return true;
}

template <typename SADDR> bool SetAddressT(InetAddrT<SADDR>& a, const char* text, uint16_t default_port)
{
    // Starting from a zeroed address drops whatever address and port the object held before.
    a = InetAddrT<SADDR>();
    rt::String_Ref pieces[2];
    // Colons inside quotes do not split, which keeps an IPv6 address in one piece: '::1':80 gives
    // two pieces, the address and 80.
    unsigned n = rt::String_Ref(text).Split<false, '"', '\''>(pieces, 2, rt::CharacterSet(":"));
    if(n == 2)
    {
        if(pieces[1].NotEmpty())
            a.SetPort(ReadPort(pieces[1]));
        else if(default_port)
            a.SetPort(default_port);
        return pieces[0].IsEmpty() ? FirstLocal(a) : Resolve(a, pieces[0]);
    }
    if(n == 0 || pieces[0].IsEmpty())
    {
        a.SetPort(default_port);
        return true;
    }
    if(IsAllDigits(pieces[0]))
    {
        a.SetPort(ReadPort(pieces[0]));
        return true;
    }
    if(default_port)
        a.SetPort(default_port);
    return Resolve(a, pieces[0]);
}
} // namespace

bool InetAddrT<sockaddr_in>::SetAddress(const char* text, uint16_t default_port)
{
    return SetAddressT(*this, text, default_port);
}

bool InetAddrT<sockaddr_in6>::SetAddress(const char* text, uint16_t default_port)
{
    return SetAddressT(*this, text, default_port);
}

bool InetAddrT<sockaddr_in6>::IsValidDestination() const
{
    return !_details::IsPlaceholderIPv6(sin6_addr) && sin6_port != 0;
}
} // namespace inet
