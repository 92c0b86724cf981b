#pragma once
// osn::NodeCommunityAclHost: what the access lists and the address resolution read, on the node:
// the greeting records of pasted texts, the signed-in user's contact book, the replicated store's
// public profiles and the communities' banned lists (data key 4105, through the communities
// module; none while the node has none).
//
// Threads: any, as the book and the store allow.
// On failure: false for what cannot be found or loaded.
#include "qmx_vyra/src/base/community_acl.h"

namespace osn
{
class QuorvelFullNode;

class NodeCommunityAclHost final : public CommunityAclHost
{
public:
    static constexpr uint16_t BANNED_LIST_KEY = 4105;

    explicit NodeCommunityAclHost(QuorvelFullNode& node) : _node(node) {}

    bool GreetingFromLink(const std::string& link, uint8_t greeting[GREETING_RECORD_SIZE]) const override;
    bool FindHandle(osn_contact handle, ContactType& kind, ContactAddress& address,
                    ContactAddress& data_key) const override;
    bool FindAddress(const ContactAddress& address, osn_contact& handle, ContactType& kind) const override;
    bool LoadCommunityProfile(osn_contact community, std::string& out) const override;
    bool LoadProfile(const ContactAddress& owner, const ContactAddress& data_key,
                     std::string& out) const override;
    bool LoadBannedList(osn_contact community, std::string& out) const override;
    ContactAddress GetMyAddress() const override;

private:
    QuorvelFullNode& _node;
};
} // namespace osn
