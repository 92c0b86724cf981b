/*
 * Answers the questions of the access-list code from the node's own sources. Handles and addresses
 * are looked up in the contact book, public profiles are loaded from the replicated store and
 * copied out by Taken, and the banned list comes from the communities module. Nothing is cached
 * here, so an answer shows the node's state at the time of the call.
 */
#include "qmx_vyra/src/nodes/node_community_acl_host.h"

#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/greeting_records.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr int SLOT_PROFILE = 1;

// Takes over the buffer that the store's loaders return: its bytes go to out, then it is freed. An
// empty load clears out and answers false.
bool Taken(osn_cdata loaded, std::string& out)
{
    out.assign(reinterpret_cast<const char*>(loaded.data), loaded.length);
    osn_free(const_cast<uint8_t*>(loaded.data));
    return loaded.length != 0;
}
} // namespace

bool NodeCommunityAclHost::GreetingFromLink(const std::string& link,
                                            uint8_t greeting[GREETING_RECORD_SIZE]) const
{
    osn_greeting record = {};
    if(!GreetingFromText(rt::String_Ref(link), record, nullptr))
        return false;
    std::memcpy(greeting, record.bytes, GREETING_RECORD_SIZE);
    return true;
}

bool NodeCommunityAclHost::FindHandle(osn_contact handle, ContactType& kind, ContactAddress& address,
                                      ContactAddress& data_key) const
{
    const ContactBase* record = _node.GetContacts().GetContact(handle);
    if(!record)
        return false;
    kind = record->GetKind();
    // Only a Contact has the two keys read here. For another kind of record the answer is still
    // true, with address and data_key left as the caller set them.
    if(record->IsContact())
    {
        const auto* contact = static_cast<const Contact*>(record);
        std::memcpy(address.Bytes, contact->Address, sizeof(address.Bytes));
        std::memcpy(data_key.Bytes, contact->DataKey, sizeof(data_key.Bytes));
    }
    return true;
}

bool NodeCommunityAclHost::FindAddress(const ContactAddress& address, osn_contact& handle,
                                       ContactType& kind) const
{
    const Contact* contact = _node.GetContacts().GetContact(address);
    if(!contact)
        return false;
    handle = contact->Handle;
    kind = contact->GetKind();
    return true;
}

bool NodeCommunityAclHost::LoadCommunityProfile(osn_contact community, std::string& out) const
{
    const ContactBase* record = _node.GetContacts().GetContact(community);
    // The kind is checked before the cast, and a failed check skips the load, so out stays
    // untouched.
    return record && record->GetKind() == CONTACT_COMMUNITY &&
           Taken(_node.LoadPublicDataFromDkvs(SLOT_PROFILE, *static_cast<const Contact*>(record), nullptr),
                 out);
}

bool NodeCommunityAclHost::LoadProfile(const ContactAddress& owner, const ContactAddress& data_key,
                                       std::string& out) const
{
    jxq::PublicKey key;
    std::memcpy(key.Bytes, data_key.Bytes, sizeof(key.Bytes));
    // The owner need not be in the contact book, since both keys come from the caller.
    return Taken(_node.LoadPublicDataFromDkvsWithSecret(SLOT_PROFILE, key, owner.Bytes, nullptr), out);
}

bool NodeCommunityAclHost::LoadBannedList(osn_contact community, std::string& out) const
{
    NodeCommunities* communities = _node.GetUserModules().GetContactOperations().GetCommunities();
    return communities && communities->GetCommunityData(community, BANNED_LIST_KEY, out, nullptr);
}

ContactAddress NodeCommunityAclHost::GetMyAddress() const { return _node.GetMyAddress(); }
} // namespace osn
