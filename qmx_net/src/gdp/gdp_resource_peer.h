#pragma once
// jxq::ResourcePeer: one peer a download task pulls from, with its request window, the requests it
// has outstanding and its round-trip times; jxq::GDP_PieceTask: one outstanding piece request.
// Times are monotonic ms in 32 bits.
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <string>

namespace jxq
{
struct ResourcePeer
{
    static constexpr int32_t START_WINDOW = 16;

    NetworkAddress Address;
    std::string Text;   // the address in its usual text form, ':' and the port: "fd00::1:80"
    uint32_t Start = 0; // 0: a free record
    int32_t Window = START_WINDOW;
    int32_t LargestWindow = START_WINDOW;
    int32_t Outstanding = 0;
    int32_t LeastRtt = 100000, GreatestRtt = 0; // over the peer's life
    uint32_t Acknowledged = 0;                  // the latest send time the peer is known to have answered
    uint32_t FirstLoss = 0;                     // 0: none
    int32_t Lost = 0, Received = 0;             // since the last tick
    int32_t TickBudget = 0, Sent = 0;           // in this tick
    int32_t TickLeastRtt = 100000, TickGreatestRtt = 0;

    bool InUse() const { return Start != 0; }
    bool Eligible() const { return Outstanding < Window; }
};

// The peer text of an IPv4 or IPv6 endpoint, the address without brackets; empty for any other.
std::string ResourcePeerText(const NetworkAddress& address);

struct GDP_PieceTask
{
    uint32_t Piece;
    uint32_t SendTime;
    NetworkAddress Peer;
};
} // namespace jxq
