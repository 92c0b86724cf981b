#pragma once
// Small builders shared by the DHT tests: endpoints, identifiers, bencoded strings, and a node
// that records what a routing table asks it to send.
#include "qmx_net/src/dht/dht_space.h"

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace dht_test
{
inline jxq::NetworkAddress V4(const char* ip, uint16_t port)
{
    jxq::IPv4 a;
    inet_pton(AF_INET, ip, &a.IP);
    a.Port = htons(port);
    jxq::NetworkAddress n;
    n.SetIPv4(a);
    return n;
}

inline jxq::NetworkAddress V6(const char* ip, uint16_t port)
{
    jxq::IPv6 a;
    inet_pton(AF_INET6, ip, a.IP);
    a.Port = htons(port);
    jxq::NetworkAddress n;
    n.SetIPv6(a);
    return n;
}

// The endpoint's bytes as they travel: 6 or 18.
inline std::string Wire(const jxq::NetworkAddress& a)
{
    return std::string(reinterpret_cast<const char*>(a.Bytes), a.IsIPv6() ? 18 : 6);
}

inline std::string Wire(const jxq::DhtAddress& a)
{
    return std::string(reinterpret_cast<const char*>(a.Bytes), 20);
}

inline jxq::DhtAddress Id(uint32_t seed)
{
    jxq::DhtAddress a;
    a.RandomFromSeed(seed);
    return a;
}

// An identifier at the given distance (160 - shared prefix) from own, the rest from the seed.
inline jxq::DhtAddress IdAt(const jxq::DhtAddress& own, uint32_t distance, uint32_t seed)
{
    jxq::DhtAddress a = Id(seed);
    uint32_t shared = 160 - distance;
    for(uint32_t bit = 0; bit < shared; bit++)
    {
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        a.Bytes[bit / 8] = uint8_t((a.Bytes[bit / 8] & ~mask) | (own.Bytes[bit / 8] & mask));
    }
    if(shared < 160)
        a.Bytes[shared / 8] ^=
            uint8_t((a.Bytes[shared / 8] ^ ~own.Bytes[shared / 8]) & (0x80 >> (shared % 8)));
    return a;
}

// A bencoded string.
inline std::string S(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

struct Sent
{
    bool find_self; // else a ping
    jxq::NetworkAddress to;
};

class RecordingHost : public jxq::DhtSpaceHost
{
public:
    jxq::DhtAddress own;
    uint32_t tick = 0;
    std::vector<Sent> sent;

    explicit RecordingHost(const jxq::DhtAddress& id) : own(id) {}
    const jxq::DhtAddress& GetNodeId() const override { return own; }
    uint32_t GetTick() const override { return tick; }
    void _SendPing(const jxq::NetworkAddress& to) override { sent.push_back({false, to}); }
    void _SendFindSelf(const jxq::NetworkAddress& to) override { sent.push_back({true, to}); }
};
} // namespace dht_test
