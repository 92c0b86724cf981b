#pragma once
// Until the network service core lands: what the DHT node takes from it, under the core's names.
// NetworkServiceCore here is a recording stand-in (sends go to a hook, the tick is set by hand).
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/network_address_interim.h"

#include <atomic>
#include <functional>
#include <vector>

namespace jxq
{
struct PacketRecvContext
{
    NetworkAddress sender;
    const PacketRecvContext* outer = nullptr;
    uint32_t flags = 0;
};

enum CORE_NOTIFICATION_ID : uint32_t
{
    MODULE_NETWORK = 1,
    NETWORK_CONNECTIVITY_CHANGED = 0,
};
// Counts the events posted; the stand-in of the core's event bus.
extern std::atomic<uint32_t> _interim_connectivity_events;
inline void CoreEvent(CORE_NOTIFICATION_ID, CORE_NOTIFICATION_ID)
{
    _interim_connectivity_events++;
}

// The core's packet buffer: data after H bytes of room kept in front.
template <uint32_t N, uint32_t H> class PacketBuf
{
    uint8_t _storage[N + H];
    uint32_t _length = 0;

public:
    uint8_t* Data() { return _storage + H; }
    const uint8_t* Data() const { return _storage + H; }
    uint32_t GetLength() const { return _length; }
    bool SetLength(uint32_t n) { return n <= N && (_length = n, true); }
};
using Packet = PacketBuf<2016, 32>;

class NetworkServiceCore
{
public:
    using Receiver = std::function<void(const void*, uint32_t, const PacketRecvContext&)>;
    std::function<bool(const uint8_t*, uint32_t, const NetworkAddress&, uint32_t)> on_send;
    std::atomic<uint32_t> tick{0};
    rt::String cache_path;
    bool ipv6_open = true;
    NetworkNodeDesc desc;
    Receiver receivers[256];

    bool _Send(void* data, uint32_t length, const NetworkAddress& to, uint32_t flags)
    {
        return length && (to.IsIPv4() || to.IsIPv6()) && on_send &&
               on_send(static_cast<const uint8_t*>(data), length, to, flags);
    }
    uint32_t GetTickCount() const { return tick.load(); }
    const rt::String& GetCachePath() const { return cache_path; }
    bool IsIPv6Open() const { return ipv6_open; }
    const NetworkNodeDesc& GetNodeDesc() const { return desc; }
    template <typename C>
    void SetPacketOnRecvCallBack(uint8_t kind, C* object,
                                 void (C::*f)(const void*, uint32_t, const PacketRecvContext&))
    {
        if(object)
            receivers[kind] = [object, f](const void* p, uint32_t n, const PacketRecvContext& c)
            { (object->*f)(p, n, c); };
        else
            receivers[kind] = nullptr;
    }
};

namespace _details
{
// Lines that parse as endpoints of the family (0: either), refusing 0.0.0.0, 255.255.255.255,
// 127.0.0.1 and the IPv6 placeholders; duplicates once. False when the file cannot be read.
bool LoadNetworkAddressTable(const char* path, std::vector<NetworkAddress>& list, NETADDR_TYPE family);
} // namespace _details
} // namespace jxq
