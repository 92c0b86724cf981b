/*
 * Writes contact records into the image's byte layout and reads them back. An image is a header,
 * view records and then contact records, each starting with its kind byte; persons, groups and
 * communities continue with a common part, and their own fields start at byte 482. The Append
 * overloads add one record each and leave the header alone, so the caller must keep record_count
 * in step. StoredRecord reads fields straight from the image's bytes, and ApplyCommon copies the
 * common ones into a contact. Writer and reader share fixed offsets, so a change to one needs the
 * same change in the other.
 */
#include "qmx_vyra/src/base/contact_image_record.h"

#include "qmx_vyra/src/base/contact_keys.h"

#include <algorithm>

namespace osn::ContactInStore
{
namespace
{
// Writes the lowest byte first on any host: 0x1234 as 16 bits becomes 34 12. Going through the
// unsigned type keeps the shifts defined for negative values, and Get turns the same bits back
// into the signed value.
template <typename T> void Put(uint8_t* out, T value)
{
    using U = std::make_unsigned_t<T>;
    auto bits = U(value);
    for(uint32_t i = 0; i < sizeof(T); i++)
        out[i] = uint8_t(bits >> (8 * i));
}

template <typename T> T Get(const uint8_t* in)
{
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for(uint32_t i = 0; i < sizeof(T); i++)
        bits |= U(in[i]) << (8 * i);
    return T(bits);
}

// Grows the image by size zero bytes and answers where they begin.
uint8_t* Grow(std::string& image, uint32_t size)
{
    // The pointer is taken after resize, which may move the text, and holds only until the image
    // grows again; so each Append grows once, for its whole record.
    size_t at = image.size();
    image.resize(at + size);
    return reinterpret_cast<uint8_t*>(image.data() + at);
}

// The plain seed behind a record's keys, or zero.
void PutSeed(uint8_t out[SEED_SIZE], const uint8_t* keys)
{
    jxq::MrcRootSecretSeed seed;
    // On failure nothing is written, and the zeros from Grow stand for a missing seed.
    if(ContactKeys::RevealSeed(keys, seed))
        std::memcpy(out, seed.Bytes, SEED_SIZE);
}

// Both offsets count from the common part, behind the kind byte. One length byte and 64 bytes of
// name lead from 159 to 224.
constexpr uint32_t NAME_AT = 159;
constexpr uint32_t DISPLAY_NAME_AT = 224;
} // namespace

void WriteHeader(uint8_t out[HEADER_SIZE], const ImageHeader& header)
{
    // Bytes 4 to 7 are not written below, so they are cleared here to give equal headers equal
    // bytes.
    std::memset(out, 0, HEADER_SIZE);
    out[0] = header.version;
    out[1] = header.device_model;
    Put(out + 2, header.location);
    Put(out + 8, header.modified);
    Put(out + 16, header.record_count);
    Put(out + 20, header.view_count);
}

ImageHeader ReadHeader(const uint8_t in[HEADER_SIZE])
{
    ImageHeader header;
    header.version = in[0];
    header.device_model = in[1];
    header.location = Get<uint16_t>(in + 2);
    header.modified = Get<int64_t>(in + 8);
    header.record_count = Get<uint32_t>(in + 16);
    header.view_count = Get<uint16_t>(in + 20);
    return header;
}

void ContactBase::CopyFromContact(uint8_t out[COMMON_SIZE], const Contact& contact)
{
    // Copies Address and the 96 bytes directly behind it in one go, so the order of those fields
    // in Contact is part of the image format; ApplyCommon writes them back the same way.
    std::memcpy(out, contact.Address, 4 * 32);
    out[128] = uint8_t(contact.Info.gender);
    Put(out + 129, contact.Info.location);
    Put(out + 131, contact.GetRelationship());
    Put(out + 133, contact.GetSocialFlag());
    Put(out + 135, contact.Added);
    Put(out + 143, contact.GetModified());
    Put(out + 151, OSN_LOAD_IN_PLACE(contact._views[0]));
    Put(out + 155, OSN_LOAD_IN_PLACE(contact._views[1]));
    rt::String_Ref name = contact.GetName();
    out[NAME_AT] = uint8_t(name.GetLength());
    std::memcpy(out + NAME_AT + 1, name.Begin(), name.GetLength());
    rt::String_Ref display = contact.GetDisplayName();
    // The length must fit one byte, so a longer display name is cut in the image while the contact
    // keeps its own.
    uint32_t display_length = uint32_t(std::min<uint64_t>(display.GetLength(), STORED_DISPLAY_NAME_MAX));
    out[DISPLAY_NAME_AT] = uint8_t(display_length);
    if(display_length)
        std::memcpy(out + DISPLAY_NAME_AT + 1, display.Begin(), display_length);
}

void Append(std::string& image, const ContactSpecialPurpose& anchor)
{
    uint8_t* out = Grow(image, ANCHOR_SIZE);
    out[0] = CONTACT_GREETING_ANCHOR;
    std::memcpy(out + 1, anchor.Secret, CONTACT_SECRET_SIZE);
    Put(out + 33, anchor.Expiry);
    Put(out + 41, anchor.GetModified());
    Put(out + 49, uint32_t(anchor.Purpose));
}

void Append(std::string& image, const ContactDeleted& deleted)
{
    // Has no common part: the time takes bytes 1 to 8, the previous kind byte 9 and the address
    // starts at 10.
    uint8_t* out = Grow(image, DELETED_SIZE);
    out[0] = CONTACT_DELETED;
    Put(out + 1, deleted.GetModified());
    out[9] = uint8_t(deleted.GetPreviousKind());
    std::memcpy(out + 10, deleted.Address, sizeof(deleted.Address));
}

void Append(std::string& image, const ContactUser& person)
{
    uint8_t* out = Grow(image, PERSON_SIZE);
    out[0] = CONTACT_USER;
    ContactBase::CopyFromContact(out + 1, person);
    std::memcpy(out + 482, person.GreetingSecret, sizeof(person.GreetingSecret));
}

void Append(std::string& image, const ContactGroup& group)
{
    uint8_t* out = Grow(image, GROUP_FIXED_SIZE + MEMBER_SIZE * group.MemberCount);
    out[0] = CONTACT_GROUP;
    ContactBase::CopyFromContact(out + 1, group);
    out[482] = group.GroupFlags;
    std::memcpy(out + 483, group.GroupId, GROUP_ID_SIZE);
    // The seed is stored unmasked in bytes 499 to 526; the merge masks it again when it fills a
    // local record. The private key is not written.
    PutSeed(out + 499, ContactKeys::Place(group));
    Put(out + 527, group.InfoWord);
    out[529] = group.OwnerIndex;
    out[530] = group.MemberCount;
    std::memcpy(out + GROUP_FIXED_SIZE, group.GetMembers(), MEMBER_SIZE * group.MemberCount);
}

void Append(std::string& image, const ContactCommunity& community)
{
    uint8_t* out = Grow(image, COMMUNITY_SIZE);
    out[0] = CONTACT_COMMUNITY;
    ContactBase::CopyFromContact(out + 1, community);
    out[482] = community.Owned ? 1 : 0;
    std::memcpy(out + 483, community.CommunitySecret, sizeof(community.CommunitySecret));
    PutSeed(out + 515, ContactKeys::Place(community));
}

ContactAddress StoredRecord::Address() const
{
    ContactAddress address;
    std::memcpy(address.Bytes, _Common(), 32);
    return address;
}

rt::String_Ref StoredRecord::Name() const
{
    const uint8_t* at = _Common() + NAME_AT;
    // The length byte comes from the image and could say up to 255, so it is capped to keep the
    // name out of the fields behind it.
    return rt::String_Ref(reinterpret_cast<const char*>(at + 1), std::min<uint32_t>(at[0], CONTACT_NAME_MAX));
}

rt::String_Ref StoredRecord::DisplayName() const
{
    const uint8_t* at = _Common() + DISPLAY_NAME_AT;
    // Needs no cap: even 255 bytes from record byte 226 end before byte 482, where the kind's own
    // fields start.
    return rt::String_Ref(reinterpret_cast<const char*>(at + 1), at[0]);
}

ContactAddress StoredRecord::DeletedAddress() const
{
    ContactAddress address;
    std::memcpy(address.Bytes, _bytes + 10, 32);
    return address;
}

uint16_t StoredRecord::_U16(uint32_t at) const { return Get<uint16_t>(_Common() + at); }
uint32_t StoredRecord::_U32(uint32_t at) const { return Get<uint32_t>(_Common() + at); }
// Counts from the record's first byte, unlike the two above, since anchors and deletions have no
// common part.
int64_t StoredRecord::_I64Raw(uint32_t at) const { return Get<int64_t>(_bytes + at); }

void ApplyCommon(const StoredRecord& stored, Contact& contact)
{
    // Names are not applied here; they must be set when the contact is allocated or updated.
    std::memcpy(contact.Address, stored.Keys128(), 4 * 32);
    contact.Info.gender = stored.Gender();
    contact.Info.location = stored.Location();
    contact.SetRelationship(stored.Relationship());
    contact.SetSocialFlag(stored.SocialFlag());
    contact.Added = stored.Added();
    contact.SetModified(stored.Modified());
    contact.SetAllViews(stored.Views(0), stored.Views(1));
}
} // namespace osn::ContactInStore
