#pragma once
// jxq::DhtTxReplyContext: one reply on its way from the node to the transaction that sent the
// query. The message's transaction identifier is decoded already; its table fills `distance`.
// Threads: lives on the receiving thread's stack, as the message it points to.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/packet_recv_context.h"

#include <cstdint>

namespace jxq
{
struct DhtTxReplyContext
{
    uint32_t recv_tick;
    const DhtMessageParse& msg;
    const PacketRecvContext* sender;
    int32_t distance; // 160 - Match(reply's id, the transaction's target)
};
} // namespace jxq
