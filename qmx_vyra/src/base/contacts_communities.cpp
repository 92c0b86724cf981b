// Communities in the book: creating one with fresh keys, joining by link or as a built-in,
// following, leaving and dissolving, keeping their public records alive and finding one by swarm.
#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/base/social_node.h"

#include <cctype>

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

// Returned when a link does not parse, so callers can tell that from CONTACT_UNASSIGNED, which
// _AddCommunity returns when the adding itself fails.
constexpr osn_contact NO_COMMUNITY_LINK = -1000;
constexpr uint32_t KEPT_SLOTS[] = {COMMUNITY_SLOT_PROFILE, COMMUNITY_SLOT_AVATAR, COMMUNITY_SLOT_WALLPAPER};

// A fresh root seed: 28 random bytes, the last one 0.
bool MakeSeed(jxq::MrcRootSecretSeed& seed)
{
    if(!ext::ipp::SecureRandomBytes(seed.Bytes, sizeof(seed.Bytes)))
        return false;
    seed.Bytes[sizeof(seed.Bytes) - 1] = 0;
    return true;
}

// The new state, with the follow bit kept whatever the state.
uint16_t WithState(uint16_t relationship, uint16_t state)
{
    // Old bits other than the follow bit are dropped: leaving a followed community gives
    // COMMUNITY_LEFT | COMMUNITY_FOLLOWED, leaving an unfollowed one plain COMMUNITY_LEFT.
    return uint16_t(state | (relationship & COMMUNITY_FOLLOWED));
}

// The system community's keys: the address hashes the swarm's uppercase hexadecimal text, the data
// key (its last byte cleared) hashes the address, the secret hashes the data key.
void SystemCommunityKeys(const jxq::DhtAddress& swarm, ContactAddress& address, jxq::PublicKey& data_key,
                         uint8_t secret[32])
{
    // The buffer holds two digits per byte and no terminator, so sizeof(hex) is exactly the length
    // of the text that is hashed.
    char hex[jxq::DhtAddress::LEN * 2];
    os::Base16Encode(hex, swarm.Bytes, sizeof(swarm.Bytes));
    // The case matters: lowercase digits would hash to another address, and with it to another
    // data key and secret.
    for(char& c : hex)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    (void)ext::ipp::Sha256(hex, sizeof(hex), address.Bytes);
    (void)ext::ipp::Sha256(address.Bytes, 32, data_key.Bytes);
    // The byte is cleared before the next hash, so the secret depends on the cleared key. Swapping
    // the two steps would change the secret.
    data_key.Bytes[31] = 0;
    (void)ext::ipp::Sha256(data_key.Bytes, 32, secret);
}
} // namespace

// Fills a new community with everything derived from one random seed, plus a random community
// secret. The seed is hidden in the contact because _SaveCommunityRecord reveals it later to
// derive the writing key again. On false the community may be partly filled, and CreateCommunity
// frees it.
bool Contacts::_MakeCommunityKeys(ContactCommunity& community)
{
    jxq::MrcRootSecretSeed seed;
    jxq::MrcKeyPair social_id, public_data;
    // The order of the chain matters: the seed has to be filled before the two key pairs are
    // derived from it, and the first failure stops the rest.
    if(!MakeSeed(seed) || !seed.DeriveSocialIdKeypair(social_id) ||
       !seed.DeriveDataKeypair(contact_settings::DataKeyLabel(DATA_KEY_PUBLIC_DATA), public_data) ||
       !ContactKeys::HideSeed(ContactKeys::Place(community), seed) ||
       !ext::ipp::SecureRandomBytes(community.CommunitySecret, sizeof(community.CommunitySecret)))
        return false;
    std::memcpy(community.Address, social_id.GetPublicKey().Bytes, 32);
    std::memcpy(community.DataKey, public_data.GetPublicKey().Bytes, 32);
    (void)ext::ipp::Sha256(public_data.Bytes, sizeof(public_data.Bytes), community.LegacyPublicSecret);
    // The address has to be in place by now, since the mutual secret on the next line is set up
    // from it.
    community.UpdateSwarmAddressFromSoicialId();
    return _node.SetupCommunityMutual(community.GetAddress(), community.Secret);
}

// Makes the keys, inserts the community into the list and only then publishes its profile, so a
// community that could not be listed leaves no public record behind.
osn_contact Contacts::CreateCommunity(const rt::String_Ref& name, osn_community_flag flags)
{
    const int64_t now = _node.GetNetworkTime();
    ContactCommunity* community =
        ContactCommunity::Allocate(name, true, flags & COMMUNITY_FLAG_FEED, rt::String_Ref(), now);
    if(!community)
        return CONTACT_UNASSIGNED;
    // The keys come first because the community has to carry its address when it is inserted. If
    // either step fails, the object is still owned here and is freed.
    if(!_MakeCommunityKeys(*community) || !_InsertContact(community))
    {
        Contact::Free(community);
        return CONTACT_UNASSIGNED;
    }
    const osn_contact handle = community->Handle;
    _ContactDatabaseModified(false, false);
    if(handle >= CONTACT_FIRST_DRAWN)
        _node.SaveCommunityLink(handle);
    (void)_SaveCommunityProfile(*community, _NewCommunityProfile(*community, flags, now));
    // The rebuild reads each community's flags back from its profile record, so it has to come
    // after the profile was saved.
    if(flags & COMMUNITY_FLAG_PUBLIC)
        _RebuildPublicCommunityList();
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, community->DataKey, 32);
    TraceCommunityKey(true, &data_key);
    return handle;
}

// Adds a community whose keys are already known. The handle is CONTACT_UNASSIGNED for one joined
// by link, or one of the two fixed built-in handles; another value is refused unless the address
// is already in the book. A known address yields its existing handle and no second record.
osn_contact Contacts::_AddCommunity(const ContactAddress& address, const jxq::PublicKey& data_key,
                                    const uint8_t secret[32], bool feed, osn_contact handle)
{
    if(const Contact* known = GetContact(address); known && known->Handle != CONTACT_UNASSIGNED)
    {
        // Of the known records, only a community that was left changes state, to
        // COMMUNITY_REJOINED with its follow bit kept. A dissolved one, or a contact of another
        // kind, is returned as it stands.
        if(known->GetKind() == CONTACT_COMMUNITY &&
           (known->GetRelationship() & COMMUNITY_STATE) == COMMUNITY_LEFT)
        {
            auto* community = const_cast<Contact*>(known);
            {
                // The updater covers just the state change and is released before the database is
                // marked and the profile is loaded.
                Updater update(_list);
                community->SetRelationship(WithState(community->GetRelationship(), COMMUNITY_REJOINED));
            }
            _ContactDatabaseModified(true, false);
            (void)UpdatePeerProfileFromDkvs(community);
        }
        return known->Handle;
    }
    const bool built_in = handle == CONTACT_SYSTEM_COMMUNITY || handle == CONTACT_PARTNER_COMMUNITY;
    if(!built_in && handle != CONTACT_UNASSIGNED)
        return CONTACT_UNASSIGNED;
    ContactCommunity* community =
        ContactCommunity::Allocate(rt::String_Ref(), false, feed, rt::String_Ref(), _node.GetNetworkTime());
    if(!community)
        return CONTACT_UNASSIGNED;
    community->Handle = handle;
    std::memcpy(community->Address, address.Bytes, 32);
    std::memcpy(community->DataKey, data_key.Bytes, 32);
    std::memcpy(community->CommunitySecret, secret, sizeof(community->CommunitySecret));
    community->UpdateSwarmAddressFromSoicialId();
    // Until the insertion succeeds the object is owned here, so a failure of either step frees it.
    if(!_node.SetupCommunityMutual(address, community->Secret) || !_InsertContact(community))
    {
        Contact::Free(community);
        return CONTACT_UNASSIGNED;
    }
    // For a community joined by link the handle was still unassigned, so the one it holds after
    // the insertion is read back.
    handle = community->Handle;
    if(built_in)
    {
        // Built-in communities stop here: they get no saved link and no profile update, just
        // refreshed contact points.
        _node.UpdateContactPoints(true);
        return handle;
    }
    _node.SaveCommunityLink(handle);
    _ContactDatabaseModified(false, false);
    (void)UpdatePeerProfileFromDkvs(community);
    return handle;
}

osn_contact Contacts::AddCommunityByLink(const rt::String_Ref& link)
{
    QRLinks::Community record;
    if(!QRLinks::ParseCommunity(link, record))
        return NO_COMMUNITY_LINK;
    ContactAddress address;
    jxq::PublicKey data_key;
    std::memcpy(address.Bytes, record.Address, 32);
    std::memcpy(data_key.Bytes, record.DataKey, 32);
    return _AddCommunity(address, data_key, record.Secret, record.Flags & COMMUNITY_FLAG_FEED,
                         CONTACT_UNASSIGNED);
}

// Returns true when the community exists, even if it already was in the wanted state; the database
// is marked only for a real change.
bool Contacts::FollowCommunity(osn_contact handle, bool follow)
{
    bool changed = false;
    {
        Updater update(_list);
        // The lookup happens under the updater, so the bit is tested and changed within one
        // update.
        ContactBase* record = update._ConstObject().ByHandle.get(handle);
        if(!record || record->GetKind() != CONTACT_COMMUNITY)
            return false;
        auto* community = static_cast<Contact*>(record);
        const uint16_t relationship = community->GetRelationship();
        changed = bool(relationship & COMMUNITY_FOLLOWED) != follow;
        // The bit is known to differ from the wanted value, so the exclusive or sets it when
        // following and clears it when unfollowing, leaving the other bits alone.
        if(changed)
            community->SetRelationship(uint16_t(relationship ^ COMMUNITY_FOLLOWED));
    }
    if(changed)
        _ContactDatabaseModified(false, false);
    return true;
}

bool Contacts::LeaveCommunity(osn_contact handle, bool dissolve)
{
    const ContactCommunity* community = _GetCommunity(handle);
    if(!community)
        return false;
    if(dissolve)
    {
        // The flag has to be published while the owner bit is still set: SetCommunityFlag checks
        // that bit, and the state change below keeps nothing of the old relationship but the
        // follow bit.
        if(!(community->GetRelationship() & COMMUNITY_OWNER))
            return false;
        (void)SetCommunityFlag(handle, COMMUNITY_FLAG_DISSOLVED, 1);
    }
    {
        Updater update(_list);
        auto* changed = const_cast<ContactCommunity*>(community);
        changed->SetRelationship(
            WithState(changed->GetRelationship(), dissolve ? COMMUNITY_DISSOLVED : COMMUNITY_LEFT));
    }
    _ContactDatabaseModified(false, false);
    // The published list takes in communities by their state, so it is rebuilt after the state has
    // changed.
    if(dissolve)
        _RebuildPublicCommunityList();
    return true;
}

// With a key, switches the upkeep of that community's profile, avatar and wallpaper records on or
// off. Without one, it walks the communities in the list and calls itself with the key of each.
void Contacts::TraceCommunityKey(bool on, const jxq::PublicKey* data_key)
{
    if(data_key)
    {
        for(uint32_t slot : KEPT_SLOTS)
            _node.KeepRecordAlive(slot, *data_key, on);
        return;
    }
    Snapshot snapshot(_list);
    for(const auto& [handle, record] : snapshot->BySwarm)
    {
        jxq::PublicKey key;
        std::memcpy(key.Bytes, record->DataKey, 32);
        TraceCommunityKey(on, &key);
    }
}

const ContactCommunity* Contacts::GetContactCommunity(const jxq::DhtAddress& swarm) const
{
    Snapshot snapshot(_list);
    return snapshot->BySwarm.get(swarm);
}

const ContactCommunity* Contacts::_GetCommunity(osn_contact handle) const
{
    const ContactBase* record = GetContact(handle);
    // The kind is checked before the downcast, so the handle of a person gives null just as an
    // unknown one does.
    return record && record->GetKind() == CONTACT_COMMUNITY ? static_cast<const ContactCommunity*>(record)
                                                            : nullptr;
}

void Contacts::_AddSystemCommunityAccountOnCreation()
{
    if(GetContact(CONTACT_SYSTEM_COMMUNITY))
        return;
    ContactAddress address;
    jxq::PublicKey data_key;
    uint8_t secret[32];
    // The keys are computed from the default global swarm address alone, so each user with the
    // same swarm address arrives at the same community.
    SystemCommunityKeys(GetDefaultGlobalSwarmAddress(), address, data_key, secret);
    (void)_AddCommunity(address, data_key, secret, false, CONTACT_SYSTEM_COMMUNITY);
}

void Contacts::_AddPelmixoCommunityAccountOnCreation()
{
    // This community is recognised by its handle: _LoadCommunityRecord serves its records from
    // PartnerRecord before it looks at a key.
    if(GetContact(CONTACT_PARTNER_COMMUNITY))
        return;
    ContactAddress address;
    jxq::PublicKey data_key;
    std::memset(address.Bytes, 0, 32);
    std::memset(data_key.Bytes, 0, 32);
    (void)_AddCommunity(address, data_key, data_key.Bytes, false, CONTACT_PARTNER_COMMUNITY);
}
} // namespace osn
