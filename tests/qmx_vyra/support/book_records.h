/*
 * Builds contact records directly, without going through a book. Each helper allocates a record
 * stamped with the node's time, copies in the address that TestUser derives from a seed byte, and
 * has the node derive the shared secret for that address. The same seed byte therefore names the
 * same identity here and in a test social node. The records come back as raw pointers that the
 * helpers do not keep.
 */
#pragma once
// Records of the test network's users, groups and communities as the book holds them, with the
// secrets the signed-in test user derives for each.
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <string>

namespace vyra_testing
{
inline osn::ContactUser* MakePerson(const osn::SocialNode& node, uint8_t user, uint16_t relationship = 0x0002,
                                    const std::string& display = {})
{
    osn::ContactUser* person =
        osn::ContactUser::Allocate("person", rt::String_Ref(display), node.GetNetworkTime());
    osn::ContactAddress address = TestUser(user).Address();
    std::memcpy(person->Address, address.Bytes, 32);
    // The node fills the secret straight into the record, but the box key comes out in its own
    // type and is copied over afterwards.
    jxq::EC_Cryptography box;
    (void)node.SetupPeerCryptography(address, person->Secret, box);
    std::memcpy(person->BoxKey, box.Bytes, 32);
    person->SetRelationship(relationship);
    person->SetupSendingRoute(node.GetMyAddress());
    return person;
}

// A tiny group of the given users (by their seed bytes).
inline osn::ContactGroup* MakeGroup(const osn::SocialNode& node, uint8_t group,
                                    std::initializer_list<uint8_t> members, uint16_t relationship = 0x0100)
{
    // The member count is fixed at allocation, and the loop below fills exactly that many entries.
    osn::ContactGroup* record = osn::ContactGroup::AllocateTinyGroup("group", uint32_t(members.size()), false,
                                                                     "", node.GetNetworkTime());
    osn::ContactAddress address = TestUser(group).Address();
    std::memcpy(record->Address, address.Bytes, 32);
    (void)node.SetupPeerMutual(address, record->Secret);
    // The id repeats the seed byte, so groups made from different seeds have different ids.
    std::memset(record->GroupId, group, sizeof(record->GroupId));
    int i = 0;
    // Members keep the order of the list, so the first seed given becomes member 0.
    for(uint8_t member : members)
        std::memcpy(record->GetMembers()[i++].Address, TestUser(member).Address().Bytes, 32);
    record->SetRelationship(relationship);
    return record;
}

inline osn::ContactCommunity* MakeCommunity(const osn::SocialNode& node, uint8_t community, bool owned,
                                            bool feed)
{
    osn::ContactCommunity* record =
        osn::ContactCommunity::Allocate("community", owned, feed, "", node.GetNetworkTime());
    osn::ContactAddress address = TestUser(community).Address();
    std::memcpy(record->Address, address.Bytes, 32);
    (void)node.SetupCommunityMutual(address, record->Secret);
    record->UpdateSwarmAddressFromSoicialId();
    return record;
}
} // namespace vyra_testing
