// A community's public profile (its flags and named data), its pictures, its entry link and the
// user's published list of public communities. Only the holder of a community's keys writes its
// records; anyone with its link reads them, sealed as they are with the community's address.
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/contact_greeting.h"
#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/pelmixo.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <string>

namespace osn
{
namespace
{
constexpr uint32_t RECORD_TTL_DAYS = 100;
constexpr uint32_t PUBLISHED_LIST_SLOT = 4;
// Numeric community data passes in and out as the 8 raw bytes of an int64_t, while the profile
// holds it as decimal text.
constexpr uint32_t NUMBER_SIZE = 8;

rt::String_Ref Ref(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }

std::string Text(const rt::String& text) { return std::string(text.Begin(), text.GetLength()); }

// The profile member replaced by a raw value, or appended.
std::string WithMember(const std::string& profile, const rt::String_Ref& key, const rt::String_Ref& raw)
{
    rt::String out;
    // The raw value goes in as it is, so it has to be valid JSON already: digits for a number, or
    // the output of JsonEscapeString with true, which brings its own quotes.
    rt::JsonObject::Override(rt::JsonObject(Ref(profile)).GetString(), key, raw, out);
    return Text(out);
}

// Clearing the lowest set bit leaves 0 only for a single bit: 4 & 3 = 0 passes, 6 & 5 = 4 does
// not. Zero is ruled out by the first test.
bool SingleBit(uint16_t flag) { return flag && !(flag & (flag - 1)); }

// The partner community's records are built in, never replicated.
std::string PartnerRecord(uint32_t slot)
{
    osn_cdata data = {};
    switch(slot)
    {
    case COMMUNITY_SLOT_PROFILE: return PelmixoProfile::ProfileJson();
    case COMMUNITY_SLOT_AVATAR: data = PelmixoProfile::Avatar(); break;
    // A slot other than the profile and the avatar gets the wallpaper.
    default: data = PelmixoProfile::Wallpaper(); break;
    }
    std::string out(reinterpret_cast<const char*>(data.data), data.length);
    // The picture buffer belongs to the caller, so it is freed once its bytes are copied.
    osn_free(const_cast<uint8_t*>(data.data));
    return out;
}
} // namespace

// Puts the first profile together as JSON text. The name is escaped and quoted by
// JsonEscapeString, and each later member brings its own leading comma, so the optional greeting
// can be left out without breaking the syntax.
std::string Contacts::_NewCommunityProfile(const ContactCommunity& community, osn_community_flag flags,
                                           int64_t now) const
{
    std::string profile = "{\"name\":";
    profile += Text(rt::JsonEscapeString(community.GetName(), true));
    profile += ",\"gender\":";
    profile += std::to_string(int(community.Info.gender));
    profile += ",\"community_flag\":";
    profile += std::to_string(flags);
    rt::String greeting;
    if(__details::CreateContactUserGreeting(static_cast<const ContactUser*>(_myself.load()), greeting))
    {
        profile += ",\"owner_greeting\":\"";
        profile += Text(greeting);
        profile += "\"";
    }
    profile += ",\"create_timestamp\":";
    profile += std::to_string(now);
    profile += ",\"create_timezone\":";
    profile += std::to_string(int(_node.GetDeviceTimeZone()));
    profile += "}";
    return profile;
}

// Reads one record of a community and returns true only if it is not empty, so an empty record
// counts as none. Fetched records are opened with the community's address, the same value
// _SaveCommunityRecord seals them with.
bool Contacts::_LoadCommunityRecord(const ContactCommunity& community, uint32_t slot, std::string& out,
                                    const osn_async_data_fetch* fetch)
{
    if(community.Handle == CONTACT_PARTNER_COMMUNITY)
    {
        out = PartnerRecord(slot);
        return !out.empty();
    }
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, community.DataKey, 32);
    out.clear();
    return _node.FetchPublicRecord(slot, data_key, community.Address, out, fetch) && !out.empty();
}

// Writes one record with the community's data key pair, derived again from the hidden seed. The
// label is the one _MakeCommunityKeys used, so the pair matches the DataKey that readers look
// under. It returns false without writing if the seed cannot be revealed or the pair not derived;
// true says that the record was handed to the node.
bool Contacts::_SaveCommunityRecord(const ContactCommunity& community, uint32_t slot,
                                    const std::string& value)
{
    jxq::MrcRootSecretSeed seed;
    jxq::MrcKeyPair public_data;
    if(!ContactKeys::RevealSeed(ContactKeys::Place(community), seed) ||
       !seed.DeriveDataKeypair(contact_settings::DataKeyLabel(DATA_KEY_PUBLIC_DATA), public_data))
        return false;
    _node.SavePublicRecord(slot, public_data, _node.GetNetworkTime(), value.data(), uint32_t(value.size()),
                           community.Address, RECORD_TTL_DAYS);
    return true;
}

bool Contacts::_SaveCommunityProfile(const ContactCommunity& community, const std::string& profile)
{
    return _SaveCommunityRecord(community, COMMUNITY_SLOT_PROFILE, profile);
}

// The gate for changes to flags and data: null for an unknown handle, another kind of contact or a
// community without the owner bit.
const ContactCommunity* Contacts::_GetOwnedCommunity(osn_contact handle) const
{
    const ContactCommunity* community = _GetCommunity(handle);
    return community && (community->GetRelationship() & COMMUNITY_OWNER) ? community : nullptr;
}

// Returns 0 for an unknown community, an unreadable profile and a profile without the member, so a
// caller cannot tell these from flags that are not set.
osn_community_flag Contacts::GetCommunityFlag(osn_contact handle, osn_community_flag mask)
{
    const ContactCommunity* community = _GetCommunity(handle);
    std::string profile;
    if(!community || !_LoadCommunityRecord(*community, COMMUNITY_SLOT_PROFILE, profile, nullptr))
        return 0;
    return osn_community_flag(rt::JsonObject(Ref(profile)).GetValueAs<uint16_t>("community_flag", 0) & mask);
}

// Loads the profile, changes its flag member and saves the whole text again, which keeps the other
// members. The result is the new set of flags, or 0 on failure; clearing the last flag also gives
// 0.
osn_community_flag Contacts::SetCommunityFlag(osn_contact handle, osn_community_flag flag, uint16_t value)
{
    const ContactCommunity* community = _GetOwnedCommunity(handle);
    std::string profile;
    if(!community || !_LoadCommunityRecord(*community, COMMUNITY_SLOT_PROFILE, profile, nullptr))
        return 0;
    auto flags = rt::JsonObject(Ref(profile)).GetValueAs<uint16_t>("community_flag", 0);
    // COMMUNITY_FLAG_ALL replaces the whole set with value. Otherwise flag must be one bit and
    // value only says set or clear: with flags 5 and flag 4, a value of 0 gives 1, and any other
    // value leaves 5.
    if(flag == COMMUNITY_FLAG_ALL)
        flags = value;
    else if(!SingleBit(flag))
        return 0;
    else
        flags = uint16_t(value ? flags | flag : flags & ~flag);
    const std::string number = std::to_string(flags);
    if(!_SaveCommunityProfile(*community, WithMember(profile, "community_flag", Ref(number))))
        return 0;
    return flags;
}

// Stores one item in either of two places. Keys with a slot of their own, such as pictures, are
// written as raw bytes to that record; the others become a member of the profile, which is loaded,
// changed and saved whole.
bool Contacts::SetCommunityData(osn_contact handle, osn_community_data_key key, const void* data,
                                uint32_t length)
{
    const ContactCommunity* community = _GetOwnedCommunity(handle);
    if(!community)
        return false;
    if(const uint32_t slot = _details::_GetTagByCommunityDataKey(key))
        return _SaveCommunityRecord(*community, slot, std::string(static_cast<const char*>(data), length));
    const rt::String_Ref name = _details::_GetNameByCommunityDataKey(key);
    std::string profile;
    // An empty name means the key belongs to neither place. The current profile must load, since
    // the new text is built from it and keeps its other members.
    if(name.IsEmpty() || !_LoadCommunityRecord(*community, COMMUNITY_SLOT_PROFILE, profile, nullptr))
        return false;
    const rt::String_Ref bytes(static_cast<const char*>(data), length);
    std::string raw;
    if(_details::_IsStringDataType(key))
        raw = Text(rt::JsonEscapeString(bytes, true));
    else if(length == NUMBER_SIZE)
    {
        int64_t number;
        // The bytes are copied rather than read through a cast pointer, since data need not be
        // aligned for an int64_t. Eight bytes holding 42 become the text 42.
        std::memcpy(&number, data, NUMBER_SIZE);
        raw = std::to_string(number);
    }
    else
        return false;
    profile = WithMember(profile, name, Ref(raw));
    rt::String greeting;
    // Each change to a profile member also renews the owner's greeting; if none can be made, the
    // stored one stays.
    if(__details::CreateContactUserGreeting(static_cast<const ContactUser*>(_myself.load()), greeting))
        profile = WithMember(profile, "owner_greeting", rt::JsonEscapeString(greeting, true));
    // The name is held in the list as well as in the profile, so both have to change together.
    if(key == COMMUNITY_DATA_NAME)
    {
        {
            os::ThreadSafeMutable<ContactList>::Updater update(_list);
            const_cast<ContactCommunity*>(community)->SetName(bytes);
        }
        _ContactDatabaseModified(false, false);
    }
    return _SaveCommunityProfile(*community, profile);
}

// The reading side of SetCommunityData, with the same split between slot records and profile
// members. The fetch request is passed on for slot records alone. Since out is cleared first, an
// unknown handle or key leaves it empty.
bool Contacts::GetCommunityData(osn_contact handle, osn_community_data_key key, std::string& out,
                                const osn_async_data_fetch* fetch)
{
    out.clear();
    const ContactCommunity* community = _GetCommunity(handle);
    if(!community)
        return false;
    if(const uint32_t slot = _details::_GetTagByCommunityDataKey(key))
        return _LoadCommunityRecord(*community, slot, out, fetch);
    const rt::String_Ref name = _details::_GetNameByCommunityDataKey(key);
    std::string stored;
    if(name.IsEmpty() || !_LoadCommunityRecord(*community, COMMUNITY_SLOT_PROFILE, stored, nullptr))
        return false;
    const rt::JsonObject profile(Ref(stored));
    if(_details::_IsStringDataType(key))
    {
        rt::String text;
        rt::JsonObject::UnescapeStringValue(profile.GetValue(name), text);
        out = Text(text);
        return true;
    }
    // A member that is absent reads as 0 and still returns true. The number goes out as the same 8
    // bytes that SetCommunityData takes.
    const auto number = profile.GetValueAs<int64_t>(name, 0);
    out.assign(reinterpret_cast<const char*>(&number), NUMBER_SIZE);
    return true;
}

bool Contacts::CreateCommunityEntryLink(osn_contact handle, rt::String& out)
{
    const ContactCommunity* community = _GetCommunity(handle);
    if(!community)
        return false;
    QRLinks::Community record;
    std::memcpy(record.Address, community->Address, 32);
    std::memcpy(record.DataKey, community->DataKey, 32);
    std::memcpy(record.Secret, community->CommunitySecret, 32);
    record.Flags = GetCommunityFlag(handle, COMMUNITY_FLAG_ALL);
    // Flags of 0 may just mean that the profile could not be loaded, so the gender held in the
    // contact serves as a second sign of a feed.
    if(!record.Flags && community->Info.gender == FEED_COMMUNITY_GENDER)
        record.Flags = COMMUNITY_FLAG_FEED;
    // A feed link carries the whole record including its flags; an entry link is cut off before
    // them.
    if(record.Flags & COMMUNITY_FLAG_FEED)
        QRLinks::Compose(osne_qrlink_community_feed, &record, sizeof(record), out);
    else
        QRLinks::Compose(osne_qrlink_community_entry, &record, QRLinks::Community::SIZE_WITHOUT_FLAGS, out);
    return true;
}

// Gathers handles instead of pointers, so the snapshot is released before the callers load records
// or make links.
void Contacts::_CollectOwnedCommunities(std::vector<osn_contact>& out) const
{
    Snapshot snapshot(_list);
    for(const auto& [swarm, community] : snapshot->BySwarm)
        if(community->Handle != CONTACT_SYSTEM_COMMUNITY && community->IsExplicitRelated() &&
           community->Owned)
            out.push_back(osn_contact(community->Handle));
}

void Contacts::PopulatePublicCommunityLinks(rt::String& out)
{
    std::vector<osn_contact> owned;
    _CollectOwnedCommunities(owned);
    // The second character is a placeholder for the closing bracket, which is written over the
    // last character below.
    std::string list = "[ ";
    for(osn_contact handle : owned)
    {
        const ContactCommunity* community = _GetCommunity(handle);
        const uint16_t state = community ? community->GetRelationship() & COMMUNITY_STATE : 0;
        rt::String link;
        // The state is tested first, which spares loading the profile of a community that cannot
        // qualify. The two low flag bits must equal COMMUNITY_FLAG_PUBLIC exactly, not merely
        // contain it. The link is made last, once the other tests have passed.
        if((state == COMMUNITY_REJOINED || state == COMMUNITY_OWNER) &&
           (GetCommunityFlag(handle, COMMUNITY_FLAG_ALL) & 0x3) == COMMUNITY_FLAG_PUBLIC &&
           CreateCommunityEntryLink(handle, link))
        {
            list += "\"";
            list += Text(link);
            list += "\",";
        }
    }
    // Overwrites either the trailing comma or the placeholder: two links end as [ "a","b"] and no
    // links as [].
    list.back() = ']';
    out = Ref(list);
}

// Publishes the complete list each time. An empty list is saved too, which is how the last public
// community disappears from it.
void Contacts::_RebuildPublicCommunityList()
{
    rt::String list;
    PopulatePublicCommunityLinks(list);
    _node.SaveMyPublicRecord(PUBLISHED_LIST_SLOT, _node.GetNetworkTime(), list.Begin(),
                             uint32_t(list.GetLength()), RECORD_TTL_DAYS);
}

void Contacts::PopulateOwnedCommunityAddress(std::vector<ContactAddress>& out) const
{
    out.clear();
    std::vector<osn_contact> owned;
    _CollectOwnedCommunities(owned);
    for(osn_contact handle : owned)
        if(const ContactCommunity* community = _GetCommunity(handle))
            out.push_back(community->GetAddress());
}
} // namespace osn
