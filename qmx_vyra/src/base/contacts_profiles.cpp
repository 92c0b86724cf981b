// Profiles read into records, and the local display names.
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

// Values above these limits are stored as 0, not cut down to the limit: a gender of 7 and a
// location of 40000 both become 0.
constexpr uint32_t GENDER_MAX = 3;
constexpr uint32_t LOCATION_MAX = 32764;
// Added to a profile's flag byte when it carries no "v".
constexpr osn_social_flag FLAG_WITHOUT_VERSION = 0x18;

// JsonObject::GetValue gives the text as it stands in the JSON, escapes included. Names must pass
// through here before they are stored or compared with a stored name.
rt::String Unescaped(const rt::String_Ref& escaped)
{
    rt::String out;
    rt::JsonObject::UnescapeStringValue(escaped, out);
    return out;
}

// An empty "v" counts as a missing one.
bool HasVersion(const rt::JsonObject& profile) { return !profile.GetValue("v").IsEmpty(); }

// The owner's address of a Base64 greeting attachment whose size byte is its decoded length.
bool OwnerOfGreeting(const rt::String_Ref& base64, uint8_t owner[32])
{
    rt::String decoded;
    // At least one byte past the offset of Size must have been decoded, otherwise reading
    // greeting->Size below would run over the end of the buffer.
    if(!os::Base64Decode(base64, decoded) ||
       decoded.GetLength() <= offsetof(jxq::MrcAttachmentGreeting, Size))
        return false;
    const auto* greeting = reinterpret_cast<const jxq::MrcAttachmentGreeting*>(decoded.Begin());
    if(greeting->Size != decoded.GetLength())
        return false;
    std::memcpy(owner, greeting->PublicKey, 32);
    return true;
}
} // namespace

// Copies the fields a profile carries into the record; a missing one keeps the record's value. The
// result tells only whether bit 0 of the social flag changed, not whether anything else did.
bool Contacts::_CopyContactProfileFromJson(Contact* contact, const rt::String_Ref& json)
{
    const rt::JsonObject profile(json);
    const osn_social_flag before = contact->GetSocialFlag();
    const bool myself = contact->Handle == CONTACT_MYSELF;
    bool found = false;
    // The found flag tells a missing name from an empty one: a missing name leaves the record
    // alone, an empty one is stored.
    const rt::String_Ref name = profile.GetValue("name", found);
    if(found)
    {
        const rt::String unescaped = Unescaped(name);
        contact->SetName(unescaped);
        // The node is told only of a name that differs from the one it has, so reloading an
        // unchanged profile does not set the user's name again.
        if(myself && !(rt::String_Ref(unescaped) == _node.GetUserName()))
            (void)_node.UserSetName(unescaped);
    }
    // A community's gender field tells communities from feeds, as the list filters read it, so a
    // profile must not change it.
    if(contact->GetKind() != CONTACT_COMMUNITY)
    {
        // A negative gender read as unsigned is above 3, so it becomes 0.
        const auto gender = profile.GetValueAs<uint32_t>("gender", uint32_t(int32_t(contact->Info.gender)));
        contact->Info.gender = int8_t(gender <= GENDER_MAX ? gender : 0);
    }
    const auto location = profile.GetValueAs<uint32_t>("location", contact->Info.location);
    contact->Info.location = uint16_t(location <= LOCATION_MAX ? location : 0);
    // A profile sets the low byte only; the high byte stays the record's own. With 0x0203 before
    // and a "flag" of 5 without "v", low becomes 0x05 | 0x18 = 0x1D and the record gets 0x021D.
    osn_social_flag low = osn_social_flag(profile.GetValueAs<uint32_t>("flag", before) & 0xFF);
    if(!HasVersion(profile))
        low |= FLAG_WITHOUT_VERSION;
    const osn_social_flag after = osn_social_flag((before & 0xFF00) | low);
    contact->SetSocialFlag(after);
    if(myself)
        _node.SetUserSocialFlag(after);
    return (before ^ after) & 1;
}

bool Contacts::_NeedUpdateProfile(const Contact* contact, const rt::String_Ref& json) const
{
    const rt::JsonObject profile(json);
    const rt::String name = Unescaped(profile.GetValue("name"));
    const rt::String_Ref stored = contact->GetName();
    // A name over the limit is also compared by its first CONTACT_NAME_MAX bytes. A record that
    // holds the cut name would otherwise look changed each time the same profile arrives.
    const bool same_name =
        rt::String_Ref(name) == stored ||
        (name.GetLength() > CONTACT_NAME_MAX && rt::String_Ref(name.Begin(), CONTACT_NAME_MAX) == stored);
    if(!same_name || profile.GetValueAs<int32_t>("gender", 0) != contact->Info.gender ||
       profile.GetValueAs<uint32_t>("location", 0) != contact->Info.location)
        return true;
    const uint8_t stored_low = uint8_t(contact->GetSocialFlag());
    const auto low = uint8_t(profile.GetValueAs<uint32_t>("flag", stored_low));
    if(low == stored_low)
        return false;
    // A profile without "v" is stored with 0x18 added, so it is compared in that form too. A
    // "flag" of 0x05 against a stored 0x1D is no change without "v", but is one with it.
    return HasVersion(profile) || uint8_t(low | FLAG_WITHOUT_VERSION) != stored_low;
}

// The own record is changed directly and the book is not saved for it. Other records are changed
// in place inside the updater, with no clone, and the book is saved afterwards if need be.
void Contacts::UpdateProfile(osn_contact handle, const rt::String_Ref& json)
{
    if(handle == CONTACT_MYSELF)
    {
        if(auto* myself = const_cast<Contact*>(_myself.load()))
            (void)_CopyContactProfileFromJson(myself, json);
        return;
    }
    bool save = false;
    {
        Updater update(_list);
        ContactBase* record = update._ConstObject().ByHandle.get(handle);
        if(!record)
            return;
        auto* contact = static_cast<Contact*>(record);
        switch(record->GetKind())
        {
        case CONTACT_COMMUNITY:
        {
            static constexpr uint8_t NO_OWNER[32] = {};
            // The owner is taken from the greeting only while the field is all zero, so a later
            // profile does not replace an address already there.
            if(!std::memcmp(contact->Reserved, NO_OWNER, sizeof(NO_OWNER)))
                (void)OwnerOfGreeting(rt::JsonObject(json).GetValue("owner_greeting"), contact->Reserved);
            [[fallthrough]];
        }
        case CONTACT_USER:
            if(_NeedUpdateProfile(contact, json))
            {
                (void)_CopyContactProfileFromJson(contact, json);
                save = true;
            }
            break;
        // The JSON is not applied to a group here, but the book is still stamped and saved.
        case CONTACT_GROUP: save = true; break;
        default: break;
        }
    }
    // Runs after the updater's scope has closed. The light form writes the local copy at once and
    // leaves the replicated one pending.
    if(save)
        _ContactDatabaseModified(true, false);
}

bool Contacts::SetContactDisplayName(osn_contact handle, const rt::String_Ref& name)
{
    if(handle == CONTACT_MYSELF)
        return false;
    Contact* replaced = nullptr;
    {
        Updater update(_list);
        ContactBase* record = update._ConstObject().ByHandle.get(handle);
        if(!record || !record->IsContact())
            return false;
        auto* contact = static_cast<Contact*>(record);
        // The room is judged by the present length, since nothing more is known to be there. Going
        // from 10 bytes to 4 is done in place; going from 4 back to 8 then takes a new record.
        if(name.GetLength() <= contact->Info.display_name.length)
        {
            char* text = const_cast<char*>(contact->Info.display_name.text);
            if(name.GetLength())
                std::memcpy(text, name.Begin(), name.GetLength());
            contact->Info.display_name.length = uint32_t(name.GetLength());
            contact->SetModified(_node.GetNetworkTime());
        }
        else
        {
            // A longer name needs a new record and a cloned list. If either cannot be had, the
            // clone of the record is freed, the old one stays listed and nothing is saved.
            replaced = Contact::Clone(*contact, &name);
            ContactList* list = replaced ? update._Clone() : nullptr;
            if(!list)
            {
                update.Revert();
                if(replaced)
                    Contact::Free(replaced);
                return false;
            }
            list->ReplaceContact(replaced);
        }
    }
    // The relay side knows a contact by its record's address, so it must be told of the new one.
    // The value is the same kind of id that ContactsRepository hands out.
    if(replaced)
        _node.GetContactsControl().ReplaceContact(reinterpret_cast<uint64_t>(replaced), 0);
    _ContactDatabaseModified(true, false);
    return true;
}

// The result is a reference, not a copy, and SetContactDisplayName may rewrite the text in place,
// so it should not be kept for long. The own record, deletion records and anchors give an empty
// name.
rt::String_Ref Contacts::GetContactDisplayName(osn_contact handle) const
{
    if(handle == CONTACT_MYSELF)
        return {};
    const ContactBase* record = GetContact(handle);
    return record && record->IsContact() ? static_cast<const Contact*>(record)->GetDisplayName()
                                         : rt::String_Ref();
}
} // namespace osn
