#pragma once
// jxq::_GDP_LOSS_RATE_: the share, per mille, of received gossip datagrams that every gossip layer
// of the process drops on purpose before it counts them, so that the layer can be tried under loss
// on real sockets. 0, the default, drops none; nothing in the system changes it.
// jxq::GdpDropsReceived: the draw for one datagram, from a multiply-with-carry generator seeded once
// from the first caller's millisecond clock.
//
// Threads: both may be used from any thread; the draws of all threads share one generator.
#include <atomic>
#include <cstdint>

namespace jxq
{
class NetworkClock;

inline std::atomic<uint32_t> _GDP_LOSS_RATE_{0};

// True when this datagram is to be dropped; false at once while the rate is 0.
bool GdpDropsReceived(NetworkClock& clock);
} // namespace jxq
