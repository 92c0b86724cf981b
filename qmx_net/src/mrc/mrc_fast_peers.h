#pragma once
// jxq::MrcFastModeSync: the peers that answered the main relay swarm's hash queries lately, each
// with the store's time (network ms) of its last hash list. Once fast sync has finished, the
// swarm's background pass pulls missing messages straight from one of them.
//
// Threads: none of its own; the swarm guards it with its lock.
// On failure: nothing fails.
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace jxq
{
class MrcFastModeSync
{
public:
    static constexpr int64_t FRESH_MS = 10000;

    void Record(const NetworkAddress& peer, int64_t now) { _peers[peer] = now; }
    // Fills the list with the peers heard from at most 10 s before now and forgets the others;
    // answers how many there are.
    uint32_t GetFastPeer(std::vector<NetworkAddress>& list, int64_t now);
    void Clear() { _peers.clear(); }

private:
    std::unordered_map<NetworkAddress, int64_t> _peers;
};
} // namespace jxq
