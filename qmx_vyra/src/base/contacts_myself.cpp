// The user's own record (handle 0), the user's public profile and avatar in the replicated store,
// and the anonymous connect link.
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/profile_merge.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
constexpr uint32_t PROFILE_SLOT = 1, AVATAR_SLOT = 2;
constexpr uint32_t PUBLIC_RECORD_DAYS = 100;
constexpr osn_social_flag ANONYMOUS_LINK_FLAG = 0x20;
constexpr uint16_t RELATION_MYSELF = 0x0001;
} // namespace

// Builds a new own record, fills it and puts it in place only at the end, so readers of _myself
// never meet a half-filled one. If the allocation fails, the earlier record stays.
void Contacts::ReloadContactMyself()
{
    const int64_t now = _node.GetNetworkTime();
    ContactUser* myself = ContactUser::Allocate(_node.GetUserName(), rt::String_Ref(), now);
    if(!myself)
        return;
    // The handle must be set before the profile is read: _CopyContactProfileFromJson knows the own
    // record by it, and then also passes the name and the social flag on to the node.
    myself->Handle = CONTACT_MYSELF;
    std::memcpy(myself->Address, _node.GetMyAddress().Bytes, 32);
    std::memcpy(myself->DataKey, _node.GetDataKey(DATA_KEY_PUBLIC_DATA).Bytes, 32);

    rt::String kvs4_id;
    _node.GetDataKey(DATA_KEY_KVS4).ToBase64(kvs4_id);
    std::string stored;
    rt::String profile;
    if(_node.LoadPublicRecord(PROFILE_SLOT, _node.GetDataKey(DATA_KEY_PUBLIC_DATA), myself->Address, stored,
                              nullptr))
    {
        profile = rt::String_Ref(stored.data(), stored.size());
        // A profile already in the public slot is written again only when the merge reports true,
        // so an ordinary reload costs no write.
        if(MergeKvIntoProfile("kvs4_id", kvs4_id, profile))
            _node.SaveMyPublicRecord(PROFILE_SLOT, now, profile.Begin(), uint32_t(profile.GetLength()),
                                     PUBLIC_RECORD_DAYS);
    }
    else if(_node.LoadMyLegacyPublicRecord(PROFILE_SLOT, stored))
    {
        // The profile's older place: it moves to the public slot.
        profile = rt::String_Ref(stored.data(), stored.size());
        (void)MergeKvIntoProfile("kvs4_id", kvs4_id, profile);
        // Here the merge result does not matter: the load from the public slot failed, so the
        // profile is saved there in either case.
        _node.SaveMyPublicRecord(PROFILE_SLOT, now, profile.Begin(), uint32_t(profile.GetLength()),
                                 PUBLIC_RECORD_DAYS);
    }
    // With no stored profile the record keeps the user name it was allocated with.
    if(!profile.IsEmpty())
        (void)_CopyContactProfileFromJson(myself, profile);

    // Both fields start at zero. SetMyProfile clears the first again after its save, and
    // SetMyAvatar the second.
    std::memset(myself->LegacyPublicSecret, 0, sizeof(myself->LegacyPublicSecret));
    std::memset(myself->Reserved, 0, sizeof(myself->Reserved));
    myself->SendingRoute = 0;
    myself->RouteWord = 0;
    myself->SetRelationship(myself->GetRelationship() | RELATION_MYSELF);
    jxq::EC_Cryptography box;
    // The box is made for the user's own address, so PersonOf and BoxOf in the repository can
    // treat the own record like another person's. If the setup fails, BoxKey is left as allocated.
    if(_node.SetupPeerCryptography(_node.GetMyAddress(), myself->Secret, box))
        std::memcpy(myself->BoxKey, box.Bytes, sizeof(myself->BoxKey));
    _LoadContactLocalRuntimeData(myself);
    _ReplaceBuiltIn(_myself, myself);
}

// Changes the live own record in place, brings the anonymous link in line with the new flag and
// then saves the profile publicly. Without an own record it does nothing, so ReloadContactMyself
// has to come first.
void Contacts::SetMyProfile(const rt::String_Ref& json)
{
    auto* myself = const_cast<Contact*>(_myself.load());
    if(!myself)
        return;
    const osn_social_flag before = myself->GetSocialFlag();
    (void)_CopyContactProfileFromJson(myself, json);
    const osn_social_flag after = myself->GetSocialFlag();
    // Only a change of the link bit matters. From 0x01 to 0x21 the exclusive or gives 0x20 and the
    // link is turned on; from 0x21 to 0x20 it gives 0x01 and the link is left alone.
    if((before ^ after) & ANONYMOUS_LINK_FLAG)
    {
        EnableAnonymousConnectLink(after & ANONYMOUS_LINK_FLAG);
        _node.UpdateContactPoints(true);
    }
    rt::String normalized, profile;
    // The saved text is made from the caller's JSON and the record's own fields. GetProfileJson
    // must therefore run after the copy above, when the values have been brought into range.
    myself->GetProfileJson(normalized);
    rt::JsonObject::Override(rt::JsonObject(json).GetString(), normalized, profile);
    _node.SaveMyPublicRecord(PROFILE_SLOT, _node.GetNetworkTime(), profile.Begin(),
                             uint32_t(profile.GetLength()), PUBLIC_RECORD_DAYS);
    std::memset(myself->LegacyPublicSecret, 0, sizeof(myself->LegacyPublicSecret));
}

void Contacts::SetMyAvatar(const rt::String_Ref& image)
{
    auto* myself = const_cast<Contact*>(_myself.load());
    if(!myself)
        return;
    _node.SaveMyPublicRecord(AVATAR_SLOT, _node.GetNetworkTime(), image.Begin(), uint32_t(image.GetLength()),
                             PUBLIC_RECORD_DAYS);
    std::memset(myself->Reserved, 0, sizeof(myself->Reserved));
}

void Contacts::ReloadMyAvatarFromDkvsStore()
{
    std::string image;
    // The public slot is tried first, then the older place. An avatar found only there is saved to
    // the public slot, so that later reloads find it at once. If neither has one, the avatar file
    // is left untouched.
    if(!_node.LoadPublicRecord(AVATAR_SLOT, _node.GetDataKey(DATA_KEY_PUBLIC_DATA),
                               _node.GetMyAddress().Bytes, image, nullptr))
    {
        if(!_node.LoadMyLegacyPublicRecord(AVATAR_SLOT, image))
            return;
        _node.SaveMyPublicRecord(AVATAR_SLOT, _node.GetNetworkTime(), image.data(), uint32_t(image.size()),
                                 PUBLIC_RECORD_DAYS);
    }
    (void)_node.UserSetAvatar(rt::String_Ref(image.data(), image.size()), true); // the file only
}

// Can be called again with the same value: turning on does nothing when the anchor is already
// listed. It also does nothing before the own record exists.
void Contacts::EnableAnonymousConnectLink(bool on)
{
    if(!on)
    {
        Remove(CONTACT_ANONYMOUS_ANCHOR, VIEW_ALL);
        return;
    }
    os::ThreadSafeMutable<ContactList>::Updater update(_list);
    if(!_myself.load() || update._ConstObject().ByHandle.has(CONTACT_ANONYMOUS_ANCHOR))
        return;
    static constexpr uint8_t NO_SECRET[CONTACT_SECRET_SIZE] = {};
    ContactSpecialPurpose* anchor = ContactSpecialPurpose::Allocate(
        SPECIAL_PURPOSE_CONNECT_LINK, _node.GetNetworkTime(), ANCHOR_NEVER_EXPIRES, NO_SECRET);
    // The list is cloned only once the anchor exists. Until _InsertContact takes it, the anchor
    // belongs to this method, so a failed clone must free it here.
    ContactList* list = anchor ? update._Clone() : nullptr;
    if(!list)
    {
        update.Revert();
        if(anchor)
            Contact::Free(anchor);
        return;
    }
    (void)_InsertContact(anchor, *list);
}
} // namespace osn
