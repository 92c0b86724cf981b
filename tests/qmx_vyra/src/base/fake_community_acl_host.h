/*
 * Stands in for the host that osn::CommunityAclHost describes, so a test decides what the
 * access-list code can find. The test fills the public maps and sets its own address; the lookups
 * then search those maps, return false for a missing entry and write their outputs only on
 * success.
 */
#pragma once
// An access-list host for tests: contacts by handle, links, profiles and banned lists in maps.
#include "qmx_vyra/src/base/community_acl.h"

#include <map>

namespace vyra_testing
{
class FakeCommunityAclHost final : public osn::CommunityAclHost
{
public:
    // FindHandle returns data_key as stored, but LoadProfile accepts only DataKeyOf(address). A
    // test that loads a profile with the key found here must store that value.
    struct Record
    {
        osn::ContactType kind;
        osn::ContactAddress address, data_key;
    };
    std::map<osn_contact, Record> contacts;
    std::map<std::string, std::string> links;              // link text -> greeting record (133 bytes)
    std::map<osn_contact, std::string> community_profiles; // public slot 1
    std::map<osn::ContactAddress, std::string> profiles;   // by the owner's address
    std::map<osn_contact, std::string> banned_lists;
    osn::ContactAddress me;

    bool GreetingFromLink(const std::string& link, uint8_t greeting[osn::GREETING_RECORD_SIZE]) const override
    {
        auto found = links.find(link);
        if(found == links.end())
            return false;
        // Copies a fixed number of bytes, so the stored record must be at least that long.
        std::memcpy(greeting, found->second.data(), osn::GREETING_RECORD_SIZE);
        return true;
    }
    bool FindHandle(osn_contact handle, osn::ContactType& kind, osn::ContactAddress& address,
                    osn::ContactAddress& data_key) const override
    {
        auto found = contacts.find(handle);
        if(found == contacts.end())
            return false;
        kind = found->second.kind, address = found->second.address, data_key = found->second.data_key;
        return true;
    }
    bool FindAddress(const osn::ContactAddress& address, osn_contact& handle,
                     osn::ContactType& kind) const override
    {
        // Goes through the contacts in handle order: if handles 3 and 7 share an address, 3 is
        // returned.
        for(const auto& [h, r] : contacts)
            if(r.address == address)
            {
                handle = h, kind = r.kind;
                return true;
            }
        return false;
    }
    bool LoadCommunityProfile(osn_contact community, std::string& out) const override
    {
        return Load(community_profiles, community, out);
    }
    bool LoadProfile(const osn::ContactAddress& owner, const osn::ContactAddress& data_key,
                     std::string& out) const override
    {
        // A wrong key looks to the caller just like a missing profile.
        if(data_key != DataKeyOf(owner))
            return false;
        return Load(profiles, owner, out);
    }
    bool LoadBannedList(osn_contact community, std::string& out) const override
    {
        return Load(banned_lists, community, out);
    }
    osn::ContactAddress GetMyAddress() const override { return me; }

    // The test's data keys: the address with its first byte flipped.
    static osn::ContactAddress DataKeyOf(const osn::ContactAddress& a)
    {
        osn::ContactAddress k = a;
        // Flipping all bits of a byte always changes it, 0x12 to 0xED, so an address passed as its
        // own data key is refused.
        k.Bytes[0] ^= 0xFF;
        return k;
    }

private:
    // An entry holding an empty string still counts as found; only a missing key gives false.
    template <typename K> static bool Load(const std::map<K, std::string>& m, const K& k, std::string& out)
    {
        auto found = m.find(k);
        if(found == m.end())
            return false;
        out = found->second;
        return true;
    }
};
} // namespace vyra_testing
