#pragma once
// The two parsers of endpoint texts ("1.2.3.4:80", "[2001:db8::1]:80"). Both read the port as the
// decimal number after the last ':' with leading non-digits skipped, and need it in 1 to 65535.
// A parsed endpoint sets the address's type only when it was empty, then its address and port.
//
// ParseIpString is the strict one, for node files: the host part has at least 4 characters, and
// addresses that name no reachable peer are refused (IPv4 0.0.0.0, 255.255.255.255 and
// 127.0.0.1; IPv6 ::, ::1, the all-ones and IPv4-mapped addresses). TextToNetworkAddress is the
// lenient one: any text of 7 characters or more in either form.
//
// Threads: pure functions of their arguments.
// On failure: false; ParseIpString leaves the address unchanged.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/net_address.h"

namespace jxq
{
namespace _details
{
bool ParseIpString(const rt::String_Ref& text, NetworkAddress& address, NETADDR_TYPE family);
} // namespace _details

bool TextToNetworkAddress(NetworkAddress& address, const rt::String_Ref& text);
} // namespace jxq
