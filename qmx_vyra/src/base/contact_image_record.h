#pragma once
// osn::ContactInStore: the byte forms of the contact database image: its 22-byte header and the
// records of each kind, little-endian. Writers append a record of the book to the raw image;
// StoredRecord reads the fields of one record of an image whose sizes the reader has checked
// (GetSize, contact_in_store.h), so its accessors never look past the record.
//
// Persons, groups and communities share one 481-byte common part behind their kind byte; a name
// longer than 64 bytes or a display name longer than 255 bytes in a record is read cut to that.
//
// Threads: pure functions and a view over bytes the caller holds.
// On failure: none; a group or community written without its keys holds a zero seed.
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_deleted.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"

#include <string>

namespace osn::ContactInStore
{
constexpr uint8_t IMAGE_VERSION = 16;
constexpr uint32_t HEADER_SIZE = 22;
constexpr uint32_t VIEW_RECORD_SIZE = 42;
constexpr uint32_t ANCHOR_SIZE = 53;
constexpr uint32_t DELETED_SIZE = 42;
constexpr uint32_t COMMON_SIZE = 481;
constexpr uint32_t PERSON_SIZE = 514;
constexpr uint32_t GROUP_FIXED_SIZE = 531;
constexpr uint32_t MEMBER_SIZE = 38;
constexpr uint32_t COMMUNITY_SIZE = 543;
constexpr uint32_t SEED_SIZE = 28;
// The image's one-byte length cannot say 256.
constexpr uint32_t STORED_DISPLAY_NAME_MAX = 255;

struct ImageHeader
{
    uint8_t version = IMAGE_VERSION;
    uint8_t device_model = 0;
    uint16_t location = 0;
    int64_t modified = 0;
    uint32_t record_count = 0;
    uint16_t view_count = 0;
};
void WriteHeader(uint8_t out[HEADER_SIZE], const ImageHeader& header);
ImageHeader ReadHeader(const uint8_t in[HEADER_SIZE]);

namespace ContactBase
{
// The common part of a person, group or community.
void CopyFromContact(uint8_t out[COMMON_SIZE], const Contact& contact);
} // namespace ContactBase

void Append(std::string& image, const ContactSpecialPurpose& anchor);
void Append(std::string& image, const ContactDeleted& deleted);
void Append(std::string& image, const ContactUser& person);
// A tiny group; the seed in plain when the record holds the group's keys.
void Append(std::string& image, const ContactGroup& group);
// The seed in plain when the record holds the community's keys.
void Append(std::string& image, const ContactCommunity& community);

class StoredRecord
{
public:
    explicit StoredRecord(const uint8_t* bytes) : _bytes(bytes) {}
    uint8_t Kind() const { return _bytes[0]; }

    // Persons, groups and communities.
    ContactAddress Address() const;
    int8_t Gender() const { return int8_t(_Common()[128]); }
    uint16_t Location() const { return _U16(129); }
    uint16_t Relationship() const { return _U16(131); }
    uint16_t SocialFlag() const { return _U16(133); }
    int64_t Added() const { return _I64(135); }
    int64_t Modified() const { return _I64(143); }
    uint32_t Views(int word) const { return _U32(151 + 4 * word); }
    rt::String_Ref Name() const;
    rt::String_Ref DisplayName() const;
    // Address, data key, legacy secret and reserved field.
    const uint8_t* Keys128() const { return _Common(); }
    const uint8_t* GreetingSecret() const { return _bytes + 482; }

    uint8_t GroupFlags() const { return _bytes[482]; }
    const uint8_t* GroupId() const { return _bytes + 483; }
    const uint8_t* GroupSeed() const { return _bytes + 499; }
    uint16_t GroupWord() const { return uint16_t(_bytes[527] | _bytes[528] << 8); }
    uint8_t MemberIndex() const { return _bytes[529]; }
    uint8_t MemberCount() const { return _bytes[530]; }
    const uint8_t* Members() const { return _bytes + GROUP_FIXED_SIZE; }

    uint8_t CommunityFlags() const { return _bytes[482]; }
    const uint8_t* CommunitySecret() const { return _bytes + 483; }
    const uint8_t* CommunitySeed() const { return _bytes + 515; }

    const uint8_t* AnchorSecret() const { return _bytes + 1; }
    int64_t AnchorExpiry() const { return _I64Raw(33); }
    int64_t AnchorCreated() const { return _I64Raw(41); }

    int64_t DeletionTime() const { return _I64Raw(1); }
    uint8_t PreviousKind() const { return _bytes[9]; }
    ContactAddress DeletedAddress() const;

private:
    const uint8_t* _bytes;

    const uint8_t* _Common() const { return _bytes + 1; }
    uint16_t _U16(uint32_t at) const;
    uint32_t _U32(uint32_t at) const;
    int64_t _I64(uint32_t at) const { return _I64Raw(1 + at); }
    int64_t _I64Raw(uint32_t at) const;
};

// The common fields of a stored record into a listed one: the 128 key bytes, gender, location,
// relationship, social flag, added and modified times and views.
void ApplyCommon(const StoredRecord& stored, Contact& contact);
} // namespace osn::ContactInStore
