#pragma once
// jxq::NatGateway: what a NAT detection run asks of the Internet gateway in front of the node:
// find it, learn its external address and our address as it sees us, and map a UDP port to us.
// jxq::UPnpRouter (upnp_router.h) speaks UPnP to a real gateway; tests give the core fakes.
// A gateway client removes the mappings it added when it is destroyed.
//
// jxq::NatGatewaySource makes one client per detection run, with a stop flag that outlives the
// client: while it is raised, the client's operations end soon (a UPnP client's within one search
// window of a second), so that a core's stop never waits on a gateway.
//
// Threads: a client is used by one thread at a time; a source makes clients on any thread.
// On failure: every operation answers false; nothing is logged.
#include "Nubo/core/rt/string.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace jxq
{
// A mapping's protocol: up to three ASCII letters and a NUL, read as one little-endian word.
constexpr uint32_t NatProtocol(const char (&name)[4])
{
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 | uint32_t(uint8_t(name[2])) << 16;
}
inline constexpr uint32_t NAT_PROTOCOL_UDP = NatProtocol("UDP");

class NatGateway
{
public:
    virtual ~NatGateway() = default;

    // The first part of the mapping description; takes effect at the next Discover.
    virtual void SetAppName(const rt::String_Ref& name) = 0;
    // True when any device answered the search, gateway or not.
    virtual bool Discover(bool ipv6) = 0;
    virtual bool GetExternalIP(rt::String& address) = 0;
    // Our address as the gateway reported it; empty until a gateway was found.
    virtual rt::String_Ref GetLanAddress() const = 0;
    // The external port forwarded to our LAN address and the internal port, kept until this
    // client goes. A mapping of that port already there counts only when it is ours.
    virtual bool AddPortMapping(int internal_port, int external_port, uint32_t protocol) = 0;
};

class NatGatewaySource
{
public:
    virtual ~NatGatewaySource() = default;
    virtual std::unique_ptr<NatGateway> MakeGateway(const std::atomic<bool>& stop) = 0;
};
} // namespace jxq
