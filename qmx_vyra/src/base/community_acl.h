#pragma once
// Community access lists and address resolution. A community's creator bars members through the
// creator's block list (in the creator's public profile) or the community's "banned_list"; each
// device of a member keeps, as a Base64 blob the pages hand in ("aclblob"), the communities in
// which its user was last found barred. RefreshCommunityACL answers whether the user is barred
// now and, when the device's list must change, its new blob:
//
//   {"data":{"is_banned":true,"updated_aclblob":"eyJ..."}}
//
// ResolveAddress turns the ways a request names a contact (an address text; "addr"/"address",
// "link"/"open_id"/"openid"/"open_address", "greeting" or "id" members) into its address.
//
// Threads: any; the host's lookups must allow it.
// On failure: the OsnError codes 4097 (no JSON), 4098 (no key), 8193 (a value naming nobody) and
// 8194 (a handle of a record that is no user, group or community); the creator's lists and the
// device's blob count as empty when they cannot be read.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/contact_base.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <system_error>

namespace osn
{
constexpr uint32_t GREETING_RECORD_SIZE = 133;

// What the access lists read of the book, the links and the replicated store.
class CommunityAclHost
{
public:
    // osn_greeting_bylink: the greeting record of a greeting, community or feed link or an open
    // address; false when the text is none.
    virtual bool GreetingFromLink(const std::string& link, uint8_t greeting[GREETING_RECORD_SIZE]) const = 0;
    // The contact of the handle: its kind, address and data key; false when the handle names none.
    virtual bool FindHandle(osn_contact handle, ContactType& kind, ContactAddress& address,
                            ContactAddress& data_key) const = 0;
    // The handle of the contact with the address; false when none.
    virtual bool FindAddress(const ContactAddress& address, osn_contact& handle, ContactType& kind) const = 0;
    // Public slot 1 of a community, deciphered with its address.
    virtual bool LoadCommunityProfile(osn_contact community, std::string& out) const = 0;
    // Public slot 1 under a data key, deciphered with the owner's address.
    virtual bool LoadProfile(const ContactAddress& owner, const ContactAddress& data_key,
                             std::string& out) const = 0;
    // The community's data of key 4105, its banned list.
    virtual bool LoadBannedList(osn_contact community, std::string& out) const = 0;
    virtual ContactAddress GetMyAddress() const = 0;

protected:
    ~CommunityAclHost() = default;
};

using AddressSet = std::set<ContactAddress>;

std::error_code ResolveAddress(const CommunityAclHost& host, const rt::String_Ref& text,
                               ContactAddress& address, osn_contact* handle = nullptr,
                               ContactAddress* second = nullptr);
std::error_code ResolveAddress(const CommunityAclHost& host, const nlohmann::json& request,
                               ContactAddress& address, osn_contact* handle = nullptr,
                               ContactAddress* second = nullptr);
// The answer text of a refresh request.
std::string RefreshCommunityACL(const CommunityAclHost& host, const rt::String_Ref& request);

namespace _details
{
// The "aclblob" of the request as its JSON object (an empty object when absent or broken): 4100
// for Base64 that does not decode, 4101 for a text that is no JSON, else 0.
std::error_code parse_device_side_acl(const nlohmann::json& request, nlohmann::json& list);
// Adds the members of a banned list (104-character open addresses); true when it is an array.
bool parse_community_banned_list(const std::string& text, AddressSet& out);
// Adds the addresses of the community's array in the device's list; true when there is one.
bool get_device_banned_list(const std::string& community_key, const nlohmann::json& list, AddressSet& out);
} // namespace _details
} // namespace osn
