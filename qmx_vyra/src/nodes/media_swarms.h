#pragma once
// osn::ChooseMediaSwarms: the swarms a media body is stored for, given its message's recipients.
// Each community recipient contributes its swarm; only when every recipient is a community, none
// has been quiet too long and each one's swarm is well joined does the body stay out of the
// default swarm (the zero address), which is otherwise added after them.
//
// Threads: as the queries allow.
// On failure: nothing fails; no recipients give the default swarm alone.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <vector>

namespace osn
{
class MediaSwarmQueries
{
public:
    // The community's swarm; false for anything but a community.
    virtual bool SwarmOf(osn_contact recipient, jxq::DhtAddress& out) const = 0;
    virtual bool IsSilent(osn_contact community) const = 0;
    virtual bool IsMature(const jxq::DhtAddress& swarm) const = 0;

protected:
    ~MediaSwarmQueries() = default;
};

std::vector<jxq::DhtAddress> ChooseMediaSwarms(const osn_contact* recipients, uint32_t count,
                                               const MediaSwarmQueries& queries);
} // namespace osn
