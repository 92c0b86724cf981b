/*
 * Creates, copies and changes the packed records of users, groups and communities. A record is one
 * zeroed block whose text pointers lead into itself, so Allocate and Clone both go through
 * PlaceTexts; a bytewise copy alone would still point into its source. Fields that change under
 * running readers go through relaxed atomics, while texts, keys and addresses are written plainly.
 */
#include "qmx_vyra/src/base/contact.h"

#include "Nubo/core/rt/json_builder.h"
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/identicon.h"

#include <algorithm>

namespace osn
{
namespace
{
// A zeroed block of the aligned allocator, or null.
Contact* NewBlock(uint64_t size)
{
    void* block = rt::_details::Malloc32AL(size);
    if(block)
        std::memset(block, 0, size);
    return static_cast<Contact*>(block);
}

// Points the three texts into the record, the display name behind fixed_size bytes, and copies it.
void PlaceTexts(Contact& record, uint32_t fixed_size, const rt::String_Ref& display_name)
{
    // The length of Info.name is left alone: Allocate sets it through SetName, Clone has it from
    // the copied bytes. The display name's pointer is set even when its length is 0, because
    // GetFixedSize subtracts the record's start from it.
    char* behind = reinterpret_cast<char*>(&record) + fixed_size;
    if(display_name.GetLength())
        std::memcpy(behind, display_name.Begin(), display_name.GetLength());
    record.Info.address = {sizeof(record.Address), reinterpret_cast<const char*>(record.Address)};
    record.Info.name.text = record.Name;
    record.Info.display_name = {uint32_t(display_name.GetLength()), behind};
}
} // namespace

bool IsGroupRelationshipGone(uint16_t relationship)
{
    // Compares the whole word, so one of these values with a further bit set does not count as
    // gone.
    return relationship == jxq::MRC_RELATION_GROUP_DISMISSED ||
           relationship == jxq::MRC_RELATION_GROUP_LEFT || relationship == jxq::MRC_RELATION_GROUP_REMOVED ||
           relationship == jxq::MRC_RELATION_GROUP_AS_LEFT;
}

Contact* Contact::Allocate(ContactType kind, uint32_t fixed_size, const rt::String_Ref& name,
                           const rt::String_Ref& display_name, int64_t added)
{
    // The sum is taken in 64 bits so that it cannot wrap. Fields not set below stay zero from
    // NewBlock.
    Contact* record = NewBlock(uint64_t(fixed_size) + display_name.GetLength());
    if(!record)
        return nullptr;
    record->_kind = kind;
    record->Handle = CONTACT_UNASSIGNED;
    // All 64 view bits start set, so a new contact is in every view until some are cleared.
    record->_views[0] = record->_views[1] = ~0u;
    record->Added = added;
    PlaceTexts(*record, fixed_size, display_name);
    record->SetName(name);
    return record;
}

Contact* Contact::Clone(const Contact& source, const rt::String_Ref* display_name, uint32_t fixed_size)
{
    uint32_t source_fixed = source.GetFixedSize();
    if(!fixed_size)
        fixed_size = source_fixed;
    rt::String_Ref display = display_name ? *display_name : source.GetDisplayName();
    display = rt::String_Ref(display.Begin(), std::min<uint64_t>(display.GetLength(), DISPLAY_NAME_MAX));
    Contact* record = NewBlock(uint64_t(fixed_size) + display.GetLength());
    if(!record)
        return nullptr;
    // Copies the shorter of the two sizes: growing from 366 to 466 bytes copies 366 and leaves 100
    // zero, shrinking drops the tail. The handle comes along too. Until PlaceTexts runs, Info
    // still points into the source.
    std::memcpy(static_cast<void*>(record), &source, std::min(source_fixed, fixed_size));
    PlaceTexts(*record, fixed_size, display);
    return record;
}

void Contact::Free(ContactBase* record) { rt::_details::Free32AL(record); }

void Contact::SetName(const rt::String_Ref& name)
{
    uint32_t length = uint32_t(std::min<uint64_t>(name.GetLength(), CONTACT_NAME_MAX));
    // Clearing the whole field first keeps the tail of a longer old name from surviving behind a
    // shorter new one.
    std::memset(Name, 0, sizeof(Name));
    if(length)
        std::memcpy(Name, name.Begin(), length);
    Info.name.length = length;
}

void Contact::SetNameAsDefault()
{
    jxq::PublicKey key;
    std::memcpy(key.Bytes, Address, sizeof(Address));
    rt::String name;
    key.GetDefaultName(name);
    SetName(name);
}

void Contact::SetView(int view, bool on)
{
    // View 37 is bit 5 of word 1. The view must be 0 to 63, so VIEW_ALL (-2) does not belong here.
    // The atomic or/and keeps changes other threads make to neighbouring bits of the same word.
    uint32_t bit = 1u << (view % 32);
    if(on)
        __atomic_fetch_or(&_views[view / 32], bit, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&_views[view / 32], ~bit, __ATOMIC_RELAXED);
}

// Names, and the fields a kind adds behind Contact, keep their values, so Info goes on pointing
// into this record and no new block is needed.
void Contact::CopyContact(const Contact& source)
{
    std::memcpy(Secret, source.Secret, sizeof(Secret));
    SetKind(source.GetKind());
    Handle = source.Handle;
    SetModified(source.GetModified());
    // Address, data key, legacy secret and reserved field lie back to back.
    std::memcpy(Address, source.Address, 4 * 32);
    SetAllViews(OSN_LOAD_IN_PLACE(source._views[0]), OSN_LOAD_IN_PLACE(source._views[1]));
    Added = source.Added;
    SetRuntimeChanged(source.IsRuntimeChanged());
    SetLastSent(source.GetLastSent());
    SetLastReceived(source.GetLastReceived());
    Info.gender = source.Info.gender;
    Info.location = source.Info.location;
    SetRelationship(source.GetRelationship());
    SetSocialFlag(source.GetSocialFlag());
}

void Contact::MarkAsDeleted(int64_t time)
{
    SetModified(time);
    // This byte is where ContactDeleted has its previous kind. It must be written before SetKind:
    // afterwards GetKind answers 1, and the former kind, such as 2 for a user, would be lost.
    OSN_STORE_IN_PLACE(DataKey[0], uint8_t(GetKind()));
    SetKind(CONTACT_DELETED);
}

void Contact::SetupCipherSecret(uint8_t out[32], int64_t time) const
{
    // For a group or a community, out is left untouched.
    if(GetKind() == CONTACT_USER)
        static_cast<const ContactUser*>(this)->SetupCipherSecret(out, time);
}

void Contact::ComputePushTarget(uint8_t out[20]) const
{
    jxq::DhtAddress digest;
    digest.FromHash(Address, sizeof(Address));
    std::memcpy(out, digest.Bytes, sizeof(digest.Bytes));
}

osn_cdata Contact::GenerateIdenticon() const
{
    rt::String png;
    Identicon(GetAddress(), png);
    auto* block = static_cast<uint8_t*>(rt::_details::Malloc32AL(png.GetLength()));
    if(!block)
        return {0, nullptr};
    std::memcpy(block, png.Begin(), png.GetLength());
    return {uint32_t(png.GetLength()), block};
}

void Contact::GetProfileJson(rt::String& out) const
{
    rt::Json json;
    json.Object();
    json.AppendKey("name", rt::JsonEscapeString(GetName()));
    json.AppendKey("gender", int(Info.gender));
    json.AppendKey("location", unsigned(Info.location));
    // Only the low eight bits of the social flag are written.
    json.AppendKey("flag", unsigned(GetSocialFlag() & 0xFF));
    out = json;
}

bool Contact::IsExplicitRelated() const
{
    // For a user either relationship bit is enough; deletion records and anchors fall to the
    // default.
    switch(GetKind())
    {
    case CONTACT_USER: return GetRelationship() & (jxq::MRC_RELATION_MUTUAL | jxq::MRC_RELATION_ADDED);
    case CONTACT_GROUP: return !IsGroupRelationshipGone(GetRelationship());
    case CONTACT_COMMUNITY: return true;
    default: return false;
    }
}
} // namespace osn
