#pragma once
// jxq::InterfaceSource: where the core learns the machine's addresses and hears of network
// changes. jxq::SystemInterfaces lists the system's interfaces and watches the kernel's change
// messages; the test fabric gives each of its hosts one of its own.
//
// Threads: every member may be called from any thread.
// On failure: a listing the system cannot give is empty, as with no interface up.
#include "Nubo/core/inet/network_interfaces.h"

#include <cstdint>

namespace jxq
{
struct InterfaceAddress
{
    uint32_t address;   // network byte order
    uint32_t broadcast; // 0 when the interface has none
    uint32_t netmask;
    char name[32]; // NUL-terminated
};

struct IPv6InterfaceAddress
{
    uint8_t address[16];
};

class InterfaceSource
{
public:
    virtual ~InterfaceSource() = default;
    // The IPv4 addresses of interfaces that are up, without loopback; at most max.
    virtual uint32_t ListIPv4(InterfaceAddress* out, uint32_t max) = 0;
    // The IPv6 addresses of interfaces that are up, without loopback and link-local ones.
    virtual uint32_t ListIPv6(IPv6InterfaceAddress* out, uint32_t max) = 0;
    // 0: no change; 1: a change within the last 1500 ms; 2: a change has settled (reported once).
    virtual int GetChangeState() = 0;
};

class SystemInterfaces : public InterfaceSource
{
public:
    uint32_t ListIPv4(InterfaceAddress* out, uint32_t max) override;
    uint32_t ListIPv6(IPv6InterfaceAddress* out, uint32_t max) override;
    int GetChangeState() override { return _watcher.GetState(); }

private:
    inet::NetworkInterfaces _watcher;
};
} // namespace jxq
