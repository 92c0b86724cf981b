#pragma once
// osn::NodeDiscovery: what the node's senders ask of the discovery application: announcing a
// community the user just wrote to. The node has none until the discovery module joins it; without
// one nothing is announced.
//
// Threads: from any sending thread.
// On failure: nothing is reported.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

namespace osn
{
class NodeDiscovery
{
public:
    virtual ~NodeDiscovery() = default;
    virtual void AnnounceCommunity(osn_contact community) = 0;
};
} // namespace osn
