#pragma once
// The machine's network interfaces, classified, and a watcher that notices network changes and
// reports when they have settled.
#include "Nubo/core/os/thread.h"
#include "Nubo/core/rt/buffer.h"

#include <atomic>
#include <cstdint>

struct ifaddrs;

namespace inet
{
enum NetworkInterfaceType : uint32_t
{
    NITYPE_OTHER = 0,
    NITYPE_LOOPBACK = 1,
    NITYPE_ADHOC = 2, // peer-to-peer Wi-Fi or a point-to-point link
    NITYPE_HOTSPOT = 3,
    NITYPE_LAN = 4,
    NITYPE_CELLULAR = 5,
    NITYPE_USB = 6,
    NITYPE_VPN = 7,
    NITYPE_TUNNEL = 8, // IPv6-in-IPv4 or IPsec
    NITYPE_MASK = 0xFFF,
    NITYPE_ONLINE = 0x1000, // up, with at least one IPv4 or IPv6 address
    NITYPE_MULTICAST = 0x2000,
};

struct NetworkInterface
{
    static constexpr uint32_t V4_MAX = 2;
    static constexpr uint32_t V6_MAX = 4;
    struct IPv4
    {
        uint32_t LocalIP, BroadcastIP, SubnetMask; // network byte order
    };

    char Name[32];
    uint32_t Type;
    IPv4 v4[V4_MAX];
    uint32_t v4Count;
    uint8_t v6[V6_MAX][16];
    uint32_t v6Count;

    uint32_t GetType() const { return Type & NITYPE_MASK; }
    bool IsOnline() const { return Type & NITYPE_ONLINE; }
};

using NetworkInterfaceList = rt::BufferOpBase<rt::_details::BufStgAdjustable<NetworkInterface, uint32_t>>;

class NetworkInterfaces
{
public:
    // Milliseconds since 1970, the clock of the settle window.
    using Clock = int64_t (*)();
    static constexpr int64_t SETTLE_MS = 1500;

    // Starts the watcher thread unless watch is false (then only _OnNetworkChange records changes).
    explicit NetworkInterfaces(Clock clock = nullptr, bool watch = true);
    ~NetworkInterfaces();
    NetworkInterfaces(const NetworkInterfaces&) = delete;
    NetworkInterfaces& operator=(const NetworkInterfaces&) = delete;

    // 0: no change pending; 1: changing (the last change at most 1500 ms ago); 2: settled, which
    // is reported once per burst of changes.
    int GetState();
    void _OnNetworkChange() { _last_change = _clock(); }

    static bool Populate(NetworkInterfaceList& list, bool only_up, bool skip_trivial);
    // The same over an interface list the caller read.
    static void _Populate(const ifaddrs* entries, NetworkInterfaceList& list, bool only_up,
                          bool skip_trivial);
    static uint32_t _ClassifyInterface(const char* name, unsigned flags);
    static bool _IsIPv4AddressTrivial(const uint8_t* ip) { return ip[0] == 169 && ip[1] == 254; }
    static bool _IsIPv6AddressTrivial(const uint8_t* ip) { return ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80; }

private:
    Clock _clock;
    std::atomic<int64_t> _last_change{0}; // 0: no change pending
    os::Thread _watcher;

    static uint32_t _WaitingFunc(void* self);
    void _Watch();
};
} // namespace inet
