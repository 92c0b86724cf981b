// The node's small community queries, which decide whether a message to a community goes as a
// cast into its own swarm and where a community's messages travel.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <algorithm>

namespace osn
{
namespace
{
constexpr int64_t COMMUNITY_SILENCE_MS = 7'199'999;
constexpr uint32_t MATURE_SWARM_PEERS = 3; // a swarm needs more peers than this

const ContactCommunity* CommunityOf(const Contacts& book, osn_contact handle)
{
    const ContactBase* record = book.GetContact(handle);
    return record && record->GetKind() == CONTACT_COMMUNITY ? static_cast<const ContactCommunity*>(record)
                                                            : nullptr;
}
} // namespace

bool QuorvelFullNode::IsCommunitySilent(osn_contact community) const
{
    const ContactCommunity* record = CommunityOf(_modules.GetContacts(), community);
    if(!record)
        return false;
    // Receiving from a community stamps its last-sent time as well.
    const int64_t last = std::max(record->GetLastSent(), record->GetLastReceived());
    return last + COMMUNITY_SILENCE_MS < GetNetworkTime();
}

bool QuorvelFullNode::IsCommunitySwarmMature(const jxq::DhtAddress& swarm) const
{
    const jxq::SwarmBroadcast* swarms = QuorvelCore::GetNetworkCore()._GetSwarmBroadcast();
    const uint32_t id = swarms ? swarms->GetSwarmIdFromAddress(swarm) : 0;
    return id != 0 && swarms->GetActiveDegree(id) > MATURE_SWARM_PEERS;
}

bool QuorvelFullNode::IsCommunitySwarmMature(osn_contact community) const
{
    const ContactCommunity* record = CommunityOf(_modules.GetContacts(), community);
    return record && IsCommunitySwarmMature(record->GetSwarmAddress());
}

jxq::DhtAddress* QuorvelFullNode::ContactSwarm(osn_contact contact, jxq::DhtAddress& out) const
{
    const ContactCommunity* record = CommunityOf(_modules.GetContacts(), contact);
    if(!record)
        return nullptr;
    out = record->GetSwarmAddress();
    return &out;
}
} // namespace osn
