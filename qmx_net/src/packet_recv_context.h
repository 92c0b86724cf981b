#pragma once
// jxq::PacketRecvContext: what a receiver learns about a packet besides its bytes. A receiver
// sees it as const and keeps neither it nor the packet beyond its call: both live in the receive
// thread's buffer and stack.
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq
{
enum PACKET_RECV_FLAG : uint32_t
{
    PRF_MASKED = 0x200,            // the packet arrived masked
    PRF_MASKED_BY_SENDER = 0x1000, // with 0x200: its key was the address signature of its sender
};

struct PacketRecvContext
{
    // The datagram's source as the socket saw it; for a packet unwrapped from a relayed delivery,
    // the sender its trailer names.
    NetworkAddress sender;
    // Null for a datagram straight from a socket; for a relayed delivery the context of the
    // datagram as it came from the relaying peer; set by a module that dispatches a packet
    // embedded in its own packet.
    const PacketRecvContext* outer = nullptr;
    uint32_t flags = 0;
};
} // namespace jxq
