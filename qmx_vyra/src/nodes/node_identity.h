#pragma once
// The node's DHT address, kept in "<data>/nodeid.conf" as 40 lower-case hexadecimal digits and a
// line break, so that a restarted node is the same node.
//
// Threads: osn_init's thread.
// On failure: a missing or unreadable file, or one without a valid address, gives a new random
// address, written there; a write that fails is not reported (the node runs with the new address).
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/seam/network_random.h"

#include <string>

namespace osn
{
jxq::DhtAddress LoadOrMakeNodeId(const std::string& data_dir, jxq::NetworkRandom& random);
} // namespace osn
