// The URLs a gateway names: the LOCATION of its search answer and the control URLs of its
// description (jxq::ParseUpnpUrl, upnp_http.h).
#include "qmx_net/src/upnp_http.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <strings.h>

namespace jxq
{
namespace
{
constexpr uint16_t HTTP_PORT = 80;
constexpr char SCHEME[] = "http://";

// Printable and without a space: nothing of it can end the request line or start a field.
bool IsPlain(const std::string& text)
{
    // Unsigned, so that bytes from 0x80 up are refused too and do not compare as negative numbers.
    for(unsigned char c : text)
        if(c <= ' ' || c >= 0x7F)
            return false;
    return true;
}

bool ParsePort(const std::string& text, uint16_t& port)
{
    // Five digits at most keep std::stoul from overflowing and throwing; the digit test bars the
    // signs and spaces it would accept.
    if(text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::stoul(text);
    // Written before the range is judged: "65536" leaves 0 in port, so the value counts only when
    // the function answers true.
    port = uint16_t(value);
    return value >= 1 && value <= 65535;
}

// "fe80::1%25eth0", "fe80::1%eth0" or "fe80::1"; a zone names an interface or its number.
bool ParseV6(const std::string& host, uint32_t scope_id, sockaddr_in6& a)
{
    size_t percent = host.find('%');
    std::string address = host.substr(0, percent), zone;
    // In "fe80::1%25eth0" the percent sign is at 7, so the zone starts at 10 and is "eth0"; with
    // "%eth0" it starts at 8. "%25" with nothing after it is read as the escaped sign with an
    // empty zone, not as interface 25, and is refused below.
    if(percent != std::string::npos)
        zone = host.substr(host.compare(percent, 3, "%25") == 0 ? percent + 3 : percent + 1);
    if(inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1)
        return false;
    a.sin6_family = AF_INET6;
    // The search scope stands only for an address without a zone; a zone in the URL replaces it.
    a.sin6_scope_id = scope_id;
    if(percent == std::string::npos)
        return true;
    if(zone.empty())
        return false;
    // A number of more than 32 bits names nothing.
    if(zone.find_first_not_of("0123456789") != std::string::npos)
        a.sin6_scope_id = if_nametoindex(zone.c_str());
    else if(zone.size() <= 10 && std::strtoull(zone.c_str(), nullptr, 10) <= UINT32_MAX)
        a.sin6_scope_id = uint32_t(std::strtoull(zone.c_str(), nullptr, 10));
    else
        return false;
    // Index 0 means no interface: if_nametoindex gives it for an unknown name, and the zone "0" is
    // refused with it.
    return a.sin6_scope_id != 0;
}
} // namespace

// Splits the URL into authority and path, then the authority into address and port. The output is
// reset at the start and filled along the way, so after false it may be half filled and must not
// be used.
bool ParseUpnpUrl(const rt::String_Ref& url, uint32_t scope_id, UpnpUrl& out)
{
    out = UpnpUrl();
    const std::string text(url.Begin(), url.GetLength());
    // Less the closing NUL, which sizeof counts: 7.
    const size_t scheme = sizeof(SCHEME) - 1;
    if(!IsPlain(text) || text.size() <= scheme || strncasecmp(text.c_str(), SCHEME, scheme) != 0)
        return false;
    const size_t path_at = text.find('/', scheme);
    const std::string authority = text.substr(scheme, path_at - scheme);
    out.path = path_at == std::string::npos ? "/" : text.substr(path_at);
    out.host = authority;
    if(authority.empty())
        return false;

    const bool bracketed = authority[0] == '[';
    std::string host, port_text;
    if(bracketed)
    {
        // The bracket must be found first, since the colons inside it belong to the address and
        // not to a port.
        const size_t close = authority.find(']');
        if(close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        port_text = authority.substr(close + 1);
    }
    else
    {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        port_text = colon == std::string::npos ? "" : authority.substr(colon);
    }
    uint16_t port = HTTP_PORT;
    // The port text still has its colon, so stray text after a bracket, as in "[fe80::1]x", is
    // refused, and so is a colon with no digits after it.
    if(!port_text.empty() && (port_text[0] != ':' || !ParsePort(port_text.substr(1), port)))
        return false;

    if(bracketed)
    {
        auto& a = reinterpret_cast<sockaddr_in6&>(out.address);
        if(!ParseV6(host, scope_id, a))
            return false;
        a.sin6_port = htons(port);
        out.address_length = sizeof(a);
        return true;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(out.address);
    // Takes an address in dotted form and asks no resolver, so it cannot wait.
    if(inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        return false; // a host name, or nothing
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    out.address_length = sizeof(a);
    return true;
}
} // namespace jxq
