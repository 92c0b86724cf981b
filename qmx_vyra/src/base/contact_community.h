#pragma once
// osn::ContactCommunity: a community (kind 4): the contact fields, then whether this device holds
// its keys, the secret everyone with its link shares, the address of its relay swarm and, when
// owned, its masked root seed and private key. The community operations come with communities.
// Threads: as osn::Contact.
// On failure: Allocate answers null when memory runs out.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/base/contact.h"

namespace osn
{
constexpr int8_t COMMUNITY_GENDER = -3;
constexpr int8_t FEED_COMMUNITY_GENDER = -4;
constexpr uint32_t COMMUNITY_KEYS_SIZE = 32 + 68;

// A community's relationship word: its state (bits 0x0700) and the follow bit.
enum : uint16_t
{
    COMMUNITY_JOINED = 0x0180,    // by link, or built in
    COMMUNITY_CREATED = 0x0280,   // by the user, who holds its keys
    COMMUNITY_DISSOLVED = 0x0300, // by its creator
    COMMUNITY_LEFT = 0x0400,
    COMMUNITY_REJOINED = 0x0100, // joined again after leaving
    COMMUNITY_STATE = 0x0700,
    COMMUNITY_OWNER = 0x0200,    // set while the keys are the user's: created or dissolved
    COMMUNITY_FOLLOWED = 0x0002, // the user follows the feed, in any state
};

#pragma pack(push, 1)
struct ContactCommunity : Contact
{
    uint8_t Owned; // 1 when this device holds the community's keys
    uint8_t CommunitySecret[32];
    uint8_t SwarmAddress[jxq::DhtAddress::LEN];
    // The keys follow when owned.

    static ContactCommunity* Allocate(const rt::String_Ref& name, bool owned, bool feed,
                                      const rt::String_Ref& display_name, int64_t added);

    jxq::DhtAddress GetSwarmAddress() const
    {
        jxq::DhtAddress swarm;
        std::memcpy(swarm.Bytes, SwarmAddress, sizeof(SwarmAddress));
        return swarm;
    }
    // SHA-1 of the address; the system community's (handle 2) is the default global swarm.
    void UpdateSwarmAddressFromSoicialId();
};
#pragma pack(pop)
static_assert(sizeof(ContactCommunity) == 366);

// The node's default global swarm address, the system community's swarm; zero until set.
void SetDefaultGlobalSwarmAddress(const jxq::DhtAddress& swarm);
jxq::DhtAddress GetDefaultGlobalSwarmAddress();
} // namespace osn
