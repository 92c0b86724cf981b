#pragma once
// osn::QRLinks: the link texts through which a user hands another a greeting, a community or a
// community feed, and one device of a user hands another an account-migration offer, shown as a
// QR code or pasted into a chat. A link is its kind's prefix, a separator, the Base64 text of a
// block and "]]": with ":" the block is the record itself; with "=" it is the record's length
// (16 bits), 5 LZMA property bytes and the record's LZMA stream, written only when that is
// shorter. A link is found anywhere in a longer text.
//
// Records: a greeting is the invitation secret, its expiry (u32 seconds) and the inviter's
// greeting attachment (jxq::MrcAttachmentGreeting), whose size byte gives the record's length;
// a community is its address, data key, secret and, in the 98-byte form, its flags; a migrate
// offer is 0x10, a 12-byte token and the offering device's access points.
//
// Threads: stateless; every member is re-entrant.
// On failure: the parsers answer false and Recognize 0, with no message; Compose cannot fail.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/node_access_points.h"

#include <cstdint>
#include <string>

enum osn_qrlink_type : int
{
    osne_qrlink_unknown = 0,
    osne_qrlink_anonymous_greeting = 1,
    osne_qrlink_account_migrate = 2,
    osne_qrlink_community_entry = 3,
    osne_qrlink_community_feed = 4,
};

namespace osn
{
extern const rt::String_Ref anonymous_greeting; // "[[quor.greeting:"
extern const rt::String_Ref account_migrate;    // "[[quor.mg:"
extern const rt::String_Ref community_entry;    // "[[quor.community:"
extern const rt::String_Ref community_space;    // "[[quor.cmmt.space:", read as a community, never written
extern const rt::String_Ref community_feed;     // "[[quor.cmmt.feed:"
extern const rt::String_Ref end_of_link;        // "]]"

struct QRLinks
{
#pragma pack(push, 1)
    struct Greeting
    {
        static constexpr uint32_t HEAD = 36;
        // A greeting of more than 169 bytes would not fit the attachment that every greeting is
        // copied into, and no composer writes one.
        static constexpr uint32_t SIZE_BYTE = HEAD + 32; // the attachment's size byte
        static constexpr uint32_t SIZE_LEAST = SIZE_BYTE + 1;
        static constexpr uint32_t SIZE_MOST = HEAD + jxq::MrcAttachmentGreeting::SIZE_MAX_WRITTEN;

        uint8_t Secret[32];
        uint32_t Expiry; // network seconds
        jxq::MrcAttachmentGreeting Attachment;

        uint32_t GetSize() const { return HEAD + Attachment.Size; }
    };
    struct Community
    {
        static constexpr uint32_t SIZE_WITHOUT_FLAGS = 96;

        uint8_t Address[32];
        uint8_t DataKey[32];
        uint8_t Secret[32];
        uint16_t Flags; // osn_community_flag bits
    };
    struct Migrate
    {
        static constexpr uint8_t TAG = 0x10;
        static constexpr uint32_t HEAD = 13;

        uint8_t Tag;
        uint8_t Token[12];
        jxq::NodeAccessPoints AccessPoints;

        uint32_t GetSize() const { return HEAD + AccessPoints.GetSize(); }
    };
#pragma pack(pop)

    // Replaces out with the link of the record; a kind without a prefix writes none.
    static void Compose(osn_qrlink_type kind, const void* record, uint32_t length, rt::String& out);
    // The kind of the first prefix found, in the order greeting, migrate, community entry,
    // community space (kind 3), community feed, when "]]" follows it; else 0.
    static osn_qrlink_type Recognize(const rt::String_Ref& text);
    static bool ParseGreeting(const rt::String_Ref& text, Greeting& out);
    // Under any of the three community prefixes; a 96-byte record has flags 0.
    static bool ParseCommunity(const rt::String_Ref& text, Community& out);
    static bool ParseMigrate(const rt::String_Ref& text, Migrate& out);

    // The separator and Base64 text of the first link with that prefix; empty when there is none.
    static rt::String_Ref _ParseB64Block(const rt::String_Ref& text, const rt::String_Ref& prefix);
    // The record bytes of a block.
    static bool _RecoverData(const rt::String_Ref& block, std::string& out);
};
static_assert(sizeof(QRLinks::Greeting) == QRLinks::Greeting::SIZE_MOST);
static_assert(sizeof(QRLinks::Community) == 98);
static_assert(sizeof(QRLinks::Migrate) == 608);
} // namespace osn
