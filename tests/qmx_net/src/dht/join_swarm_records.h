#pragma once
// Whether a join-swarm transaction holds a record of an endpoint, in either direction.
#include "qmx_net/src/dht/dht_tx_join_swarm.h"

namespace dht_test
{
inline bool Records(jxq::DhtTxJoinSwarm& join, const jxq::NetworkAddress& a)
{
    os::CriticalSection::Holder hold(join.lock);
    for(const auto* list : {&join.forward_peers, &join.backward_peers})
        for(const auto& n : *list)
            if(n.address == a)
                return true;
    return false;
}
} // namespace dht_test
