#pragma once
// The 12-byte node descriptor that the DHT and LAN discovery put into their messages, as it lies
// in memory (little-endian words): the started modules (16 bits), the first six bytes of the node
// name (zero-padded, no terminator), the network-time report word (32 bits).
//
// jxq::NetworkPeerDesc is the plain record, as it travels and as peers' descriptors are kept.
// jxq::NetworkNodeDesc is the core's own, live descriptor: the tick loop and the start change its
// words while other threads copy it, so its words are atomic and it is read whole with Get().
//
// Threads: NetworkNodeDesc is read and written from any thread; NetworkPeerDesc is a plain value.
// On failure: nothing fails; a longer name is cut to six bytes.
#include "Nubo/core/rt/string_ref.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace jxq
{
struct NetworkPeerDesc
{
    uint16_t ModuleBits;
    char NodeName[6];
    uint32_t NetworkTime;

    // min(6, length) bytes of the name, the rest of the six zero.
    void SetNodeName(const rt::String_Ref& name);
};
static_assert(sizeof(NetworkPeerDesc) == 12);

class NetworkNodeDesc
{
    std::atomic<uint16_t> _module_bits{0};
    std::atomic<uint64_t> _name{0}; // the six name bytes in the low bytes
    std::atomic<uint32_t> _network_time{0};

public:
    NetworkPeerDesc Get() const;
    void CopyTo(void* twelve_bytes) const
    {
        NetworkPeerDesc d = Get();
        std::memcpy(twelve_bytes, &d, sizeof(d));
    }

    uint16_t GetModuleBits() const { return _module_bits.load(std::memory_order_relaxed); }
    void SetModuleBits(uint16_t bits) { _module_bits.store(bits, std::memory_order_relaxed); }
    void SetNodeName(const rt::String_Ref& name);
    uint32_t GetNetworkTime() const { return _network_time.load(std::memory_order_relaxed); }
    void SetNetworkTime(uint32_t t) { _network_time.store(t, std::memory_order_relaxed); }
};
} // namespace jxq
