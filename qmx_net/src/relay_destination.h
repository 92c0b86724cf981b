#pragma once
// Where this node relays for others. A relay request names its destination, so any peer could
// make the node send to places it would never send to on its own: a request is refused for an
// unspecified, loopback, multicast, broadcast or IPv4-mapped destination and for port 0; one to a
// private (10/8, 172.16/12, 192.168/16), unique-local (fc00::/7) or link-local (169.254/16,
// fe80::/10) destination only goes ahead for a requester in such a range itself. The core also
// refuses its own addresses (NetworkServiceCore::_AllowsRelayTo).
//
// Threads: pure functions of their arguments.
// On failure: an address of no family is refused.
#include "qmx_net/src/net_address.h"

namespace jxq
{
namespace _details
{
// The destination's address class alone, without the node's own addresses.
bool IsRelayDestinationAllowed(const NetworkAddress& destination, const NetworkAddress& requester);
// Private, unique-local or link-local.
bool IsLocalScopeAddress(const NetworkAddress& a);
} // namespace _details
} // namespace jxq
