#pragma once
// The attachments payload (type 2, encrypted): a u16 flags word, then the parts the flags name,
// in this order: tiny-group information (0x1, mrc_tiny_group_info.h), the greeting (0x2, below),
// the media hash list (0x20: count byte k, k x 32-byte media hashes) and the sender's access
// points (0x40: 20-byte device id, then jxq::NodeAccessPoints).
//
// The greeting (jxq::MrcAttachmentGreeting, packed): the sender's public key, its size g (66 for
// the fields up to the social preference, or 69 + name length), the "PublicData" public key, the
// low byte of the social preference, then unless g is 66 the gender, the u16 geolocation and the
// profile name (at most 64 bytes, no terminator).
//
// Threads: layouts only.
// On failure: nothing here fails.
#include <cstdint>

namespace jxq
{
enum MrcAttachmentFlag : uint16_t
{
    MRC_ATTACHMENT_TINY_GROUP_INFO = 0x0001,
    MRC_ATTACHMENT_GREETING = 0x0002,
    MRC_ATTACHMENT_MEDIA_HASHES = 0x0020,
    MRC_ATTACHMENT_ACCESS_POINTS = 0x0040,
};

constexpr uint32_t MRC_ATTACHMENT_FLAGS_SIZE = 2;
constexpr uint32_t MRC_DEVICE_ID_SIZE = 20;
constexpr uint32_t MRC_MEDIA_HASH_SIZE = 32;

struct __attribute__((packed)) MrcAttachmentGreeting
{
    static constexpr uint32_t SHORT_SIZE = 66, NAMED_SIZE = 69, NAME_LIMIT = 64;
    // What senders write; readers take the first SHORT_SIZE bytes and, from NAMED_SIZE on, the name.
    static constexpr uint32_t SIZE_MAX_WRITTEN = NAMED_SIZE + NAME_LIMIT;

    uint8_t PublicKey[32];
    uint8_t Size;
    uint8_t DataKey[32];
    uint8_t SocialPreference;
    uint8_t Gender;
    uint16_t Geolocation;
    char Name[NAME_LIMIT];

    uint32_t GetNameLength() const { return Size > NAMED_SIZE ? Size - NAMED_SIZE : 0; }
};
static_assert(sizeof(MrcAttachmentGreeting) == MrcAttachmentGreeting::SIZE_MAX_WRITTEN);
} // namespace jxq
