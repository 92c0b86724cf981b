// The built-in accounts: the system alerts (handle 1, held beside the maps) and the dev team
// (handle 17, listed when a user is created), and the public records of contacts.
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
constexpr uint32_t PROFILE_SLOT = 1;
// This bit is contained in the account value below (0x0082 & 0x0080 = 0x0080), so an account given
// RELATION_BUILT_IN_ACCOUNT passes the test in LoadContactDataFromDkvs, which looks at this bit
// alone.
constexpr uint16_t RELATION_BUILT_IN = 0x0080;
constexpr uint16_t RELATION_BUILT_IN_ACCOUNT = 0x0082;
constexpr osn_social_flag FLAG_BUILT_IN = 0x0001;

// The account's address and data key, its legacy secret, its sending route and its secrets with
// the user.
void SetUpAccount(ContactUser& account, SocialNode& node, const ContactAddress& address,
                  const jxq::PublicKey& data_key, const uint8_t legacy[32])
{
    std::memcpy(account.Address, address.Bytes, 32);
    std::memcpy(account.DataKey, data_key.Bytes, 32);
    std::memcpy(account.LegacyPublicSecret, legacy, 32);
    account.SetupSendingRoute(node.GetMyAddress());
    jxq::EC_Cryptography box;
    // BoxKey is written only when the peer setup succeeds; otherwise it keeps what the allocation
    // left there, and the caller goes on with the account.
    if(node.SetupPeerCryptography(address, account.Secret, box))
        std::memcpy(account.BoxKey, box.Bytes, sizeof(account.BoxKey));
}
} // namespace

// Builds a whole new contact and hands it to _ReplaceBuiltIn as the last step, so a failed
// allocation leaves _system_alert as it was.
void Contacts::_ReloadContactSystemAlertFromDkvsStore()
{
    const ContactAddress& address = contact_settings::SystemAlertAddress();
    const jxq::PublicKey& data_key = contact_settings::SystemAlertDataKey();
    const uint8_t* shadow = contact_settings::GetBuiltInSecrets().system_alert_shadow_deprecated;
    std::string stored;
    // The record is tried with the address first and then with the deprecated shadow secret.
    // Failure of both is no error here, because each field read from the profile below has a
    // default.
    if(!_node.LoadPublicRecord(PROFILE_SLOT, data_key, address.Bytes, stored, nullptr))
        (void)_node.LoadShadowedRecord(PROFILE_SLOT, data_key, shadow, stored, nullptr);
    // The profile is parsed over a reference to the bytes of stored, so stored has to stay alive
    // and unchanged while profile is in use.
    const rt::JsonObject profile(rt::String_Ref(stored.data(), stored.size()));
    bool named = false;
    rt::String name;
    rt::JsonObject::UnescapeStringValue(profile.GetValue("name", named), name);
    // The fallback depends on the flag set by GetValue and not on the length of the text.
    if(!named)
        name = contact_settings::SystemAlertName(0);

    ContactUser* alert = ContactUser::Allocate(name, contact_settings::SystemAlertName(_node.GetLocale()),
                                               _node.GetNetworkTime());
    if(!alert)
        return;
    alert->Handle = CONTACT_SYSTEM_ALERT;
    SetUpAccount(*alert, _node, address, data_key, shadow);
    // The built-in bit is added whatever the record says: a stored flag of 4 gives 5, and a record
    // without one gives 1.
    alert->SetSocialFlag(osn_social_flag(profile.GetValueAs<uint32_t>("flag", 0) | FLAG_BUILT_IN));
    alert->Info.gender = int8_t(profile.GetValueAs<int32_t>("gender", 3));
    alert->Info.location = uint16_t(profile.GetValueAs<uint32_t>("location", 1));
    alert->SetRelationship(RELATION_BUILT_IN_ACCOUNT);
    // The runtime data is looked up by the contact's address, so this has to follow SetUpAccount,
    // which fills it in.
    _LoadContactLocalRuntimeData(alert);
    _ReplaceBuiltIn(_system_alert, alert);
}

void Contacts::_AddDevTeamAccountOnCreation()
{
    const ContactAddress& address = contact_settings::DevTeamAddress();
    // The dev team's own user does not get itself as a contact.
    if(_node.GetMyAddress() == address)
        return;
    const rt::String_Ref name = contact_settings::DevTeamName(_node.GetLocale());
    const int64_t now = _node.GetNetworkTime();
    ContactUser* team = ContactUser::Allocate(name, name, now);
    if(!team)
        return;
    const contact_settings::BuiltInSecrets& secrets = contact_settings::GetBuiltInSecrets();
    SetUpAccount(*team, _node, address, contact_settings::DevTeamDataKey(), secrets.dev_team_shadow);
    // Both values are merged into what the new contact already has, unlike the system alert's
    // relationship, which is assigned outright.
    team->SetRelationship(team->GetRelationship() | RELATION_BUILT_IN_ACCOUNT);
    team->SetSocialFlag(team->GetSocialFlag() | FLAG_BUILT_IN);
    (void)UpdatePeerProfileFromDkvs(team);
    // The profile update may leave the name empty, so the localized one is put back after it.
    if(!team->Info.name.length)
        team->SetName(name);
    std::memcpy(team->GreetingSecret, secrets.dev_team_greeting, sizeof(team->GreetingSecret));
    uint8_t key[32];
    // The handle is not set on the contact itself. The id map entry is what ties this account to
    // CONTACT_DEV_TEAM, so it is stored before _InsertContact runs.
    const osn_contact handle = CONTACT_DEV_TEAM;
    (void)_id_map.Set(_IdMapKey(*team, key), ext::SliceValue(&handle, sizeof(handle)));
    // A contact that was not inserted still belongs to this method and is freed here.
    if(!_InsertContact(team))
        Contact::Free(team);
}

// Tries the record with the contact's address first, then falls back on its legacy secret. The
// fallback depends on the relationship: built-in accounts use the shadowed record, others an
// ordinary public record opened with that secret.
bool Contacts::LoadContactDataFromDkvs(uint32_t slot, const Contact& contact, std::string& out, int64_t* time)
{
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, contact.DataKey, 32);
    if(_node.LoadPublicRecord(slot, data_key, contact.Address, out, time))
        return true;
    if(contact.GetRelationship() & RELATION_BUILT_IN)
        return _node.LoadShadowedRecord(slot, data_key, contact.LegacyPublicSecret, out, time);
    return _node.LoadPublicRecord(slot, data_key, contact.LegacyPublicSecret, out, time);
}

bool Contacts::UpdatePeerProfileFromDkvs(Contact* contact)
{
    std::string profile;
    int64_t time = 0;
    if(!LoadContactDataFromDkvs(PROFILE_SLOT, *contact, profile, &time))
        return false;
    // The time is set before the JSON is copied, so it changes even if the copy returns false;
    // without a record the contact is left untouched.
    contact->SetModified(time);
    return _CopyContactProfileFromJson(contact, rt::String_Ref(profile.data(), profile.size()));
}

void Contacts::_PreloadPublicData(const jxq::PublicKey& data_key) { _node.PreloadPublicRecords(data_key); }
} // namespace osn
