/*
 * Allocates community records and gives them their relay swarm address, keeping the node-wide
 * default swarm behind a lock. UpdateSwarmAddressFromSoicialId reads the record's handle and
 * address, so both must be set before it is called.
 */
#include "qmx_vyra/src/base/contact_community.h"

#include "qmx_net/src/mrc/mrc_contacts_repository.h"

#include "Nubo/core/os/critical_section.h"

namespace osn
{
namespace
{
// Set at the node's start, read by every record made afterwards.
constinit os::CriticalSection g_default_global_swarm_lock;
jxq::DhtAddress g_default_global_swarm = {};
} // namespace

void SetDefaultGlobalSwarmAddress(const jxq::DhtAddress& swarm)
{
    // The address spans several bytes, so without the lock a reader could copy a mix of old and
    // new ones.
    os::CriticalSection::Holder hold(g_default_global_swarm_lock);
    g_default_global_swarm = swarm;
}

jxq::DhtAddress GetDefaultGlobalSwarmAddress()
{
    os::CriticalSection::Holder hold(g_default_global_swarm_lock);
    return g_default_global_swarm;
}

ContactCommunity* ContactCommunity::Allocate(const rt::String_Ref& name, bool owned, bool feed,
                                             const rt::String_Ref& display_name, int64_t added)
{
    // 366 bytes, or 466 when owned; the display name follows the keys, so GetFixedSize, and with
    // it Clone, includes them.
    uint32_t fixed = sizeof(ContactCommunity) + (owned ? COMMUNITY_KEYS_SIZE : 0);
    auto* community = static_cast<ContactCommunity*>(
        Contact::Allocate(CONTACT_COMMUNITY, fixed, name, display_name, added));
    if(!community)
        return nullptr;
    community->Owned = owned;
    community->Info.gender = feed ? FEED_COMMUNITY_GENDER : COMMUNITY_GENDER;
    community->Info.relationship = owned ? COMMUNITY_CREATED : COMMUNITY_JOINED;
    return community;
}

void ContactCommunity::UpdateSwarmAddressFromSoicialId()
{
    jxq::DhtAddress swarm = GetDefaultGlobalSwarmAddress();
    // Any other handle, CONTACT_UNASSIGNED included, replaces the default with the hash of the
    // address.
    if(Handle != CONTACT_SYSTEM_COMMUNITY)
        swarm.FromHash(Address, sizeof(Address));
    std::memcpy(SwarmAddress, swarm.Bytes, sizeof(SwarmAddress));
}
} // namespace osn
