/*
 * Writes records as bracketed link texts and reads them back out of longer texts. Compose tries to
 * shrink the record with Pack, falls back to the raw bytes, and puts the Base64 text between
 * prefix, separator and end mark. The parsers go the other way through Recover: _ParseB64Block
 * cuts out the block, _RecoverData decodes it and unpacks it where the separator asks for that,
 * and the parser checks the record's size before it touches its result. Recognize looks only for a
 * prefix and an end mark, so a text whose kind it reports may still fail to parse.
 */
#include "qmx_vyra/src/base/qr_links.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_vyra/src/base/lzma.h"

#include <cstring>
#include <string_view>

namespace osn
{
const rt::String_Ref anonymous_greeting("[[quor.greeting:");
const rt::String_Ref account_migrate("[[quor.mg:");
const rt::String_Ref community_entry("[[quor.community:");
const rt::String_Ref community_space("[[quor.cmmt.space:");
const rt::String_Ref community_feed("[[quor.cmmt.feed:");
const rt::String_Ref end_of_link("]]");

namespace
{
constexpr char RAW = ':', PACKED = '=';
constexpr size_t PACKED_HEAD = 2 + lzma::PROPS_SIZE;
// "]]" is looked for from this far past the start of a prefix.
constexpr size_t END_SEARCH_OFFSET = 10;
constexpr uint32_t MIGRATE_LEAST = QRLinks::Migrate::HEAD + 3; // the access points' count bytes

std::string_view View(const rt::String_Ref& text) { return std::string_view(text.Begin(), text.GetLength()); }

rt::String_Ref PrefixOf(osn_qrlink_type kind)
{
    switch(kind)
    {
    case osne_qrlink_anonymous_greeting: return anonymous_greeting;
    case osne_qrlink_account_migrate: return account_migrate;
    case osne_qrlink_community_entry: return community_entry;
    case osne_qrlink_community_feed: return community_feed;
    default: return rt::String_Ref();
    }
}

// The packed block when it is shorter than the record; empty otherwise.
std::string Pack(const uint8_t* record, uint32_t length)
{
    // Below 6 bytes the stream's room, length - 5, would be zero or wrap around; above 65535 the
    // length would not fit its two bytes.
    if(length < 6 || length > UINT16_MAX)
        return {};
    std::string work(length + 2, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(work.data());
    bytes[0] = uint8_t(length), bytes[1] = uint8_t(length >> 8);
    // The room is what the buffer has left after the head: length + 2 - 7. For a 98-byte record
    // that is 93, but only a stream of 90 bytes or less gives a block (97) shorter than the
    // record.
    const size_t stream = lzma::encode_stream(record, length, bytes + 2, bytes + PACKED_HEAD, length - 5);
    if(!stream || stream + PACKED_HEAD >= length)
        return {};
    work.resize(stream + PACKED_HEAD);
    return work;
}

bool DecodeBase64(std::string_view text, rt::String& out)
{
    return os::Base64Decode(rt::String_Ref(text.data(), text.size()), out);
}

bool Unpack(const rt::String& block, std::string& out)
{
    if(block.GetLength() < PACKED_HEAD)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.Begin());
    // Low byte first, as Pack writes it: 0x60 0x02 gives 608. Two bytes bound this allocation at
    // 65535.
    out.assign(bytes[0] | size_t(bytes[1]) << 8, '\0');
    return lzma::decode_stream(bytes + 2, bytes + PACKED_HEAD, block.GetLength() - PACKED_HEAD, out.data(),
                               out.size());
}

// The record bytes of the first link with one of the prefixes that has a block.
template <size_t N>
bool Recover(const rt::String_Ref& text, const rt::String_Ref (&prefixes)[N], std::string& out)
{
    // The order of the prefixes decides, not their place in the text. The first non-empty block
    // settles the result: when it does not decode, later prefixes are not tried.
    for(const rt::String_Ref& prefix : prefixes)
        if(rt::String_Ref block = QRLinks::_ParseB64Block(text, prefix); !block.IsEmpty())
            return QRLinks::_RecoverData(block, out);
    return false;
}
} // namespace

void QRLinks::Compose(osn_qrlink_type kind, const void* record, uint32_t length, rt::String& out)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    std::string block = Pack(bytes, length);
    const char separator = block.empty() ? RAW : PACKED;
    if(block.empty() && length)
        block.assign(reinterpret_cast<const char*>(bytes), length);
    std::string text(View(PrefixOf(kind)));
    text += separator;
    const size_t at = text.size();
    text.resize(at + os::Base64EncodeLength(block.size()));
    os::Base64Encode(text.data() + at, block.data(), block.size());
    text += View(end_of_link);
    out = rt::String_Ref(text.data(), text.size());
}

osn_qrlink_type QRLinks::Recognize(const rt::String_Ref& text)
{
    struct Prefix
    {
        const rt::String_Ref& text;
        osn_qrlink_type kind;
    };
    const Prefix order[] = {
        {anonymous_greeting, osne_qrlink_anonymous_greeting}, {account_migrate, osne_qrlink_account_migrate},
        {community_entry, osne_qrlink_community_entry},       {community_space, osne_qrlink_community_entry},
        {community_feed, osne_qrlink_community_feed},
    };
    const std::string_view all = View(text);
    // Table order wins over position: a feed link followed by a greeting link is a greeting. Once
    // a prefix is found, a missing end mark gives unknown at once.
    for(const Prefix& prefix : order)
        if(size_t at = all.find(View(prefix.text)); at != std::string_view::npos)
            return all.find(View(end_of_link), at + END_SEARCH_OFFSET) != std::string_view::npos
                       ? prefix.kind
                       : osne_qrlink_unknown;
    return osne_qrlink_unknown;
}

rt::String_Ref QRLinks::_ParseB64Block(const rt::String_Ref& text, const rt::String_Ref& prefix)
{
    const std::string_view all = View(text);
    const size_t at = all.find(View(prefix));
    if(at == std::string_view::npos)
        return rt::String_Ref();
    const size_t end = all.find(View(end_of_link), at + END_SEARCH_OFFSET);
    const size_t start = at + prefix.GetLength();
    if(end == std::string_view::npos || end < start)
        return rt::String_Ref();
    // Points into the caller's text and lives no longer than it. The separator stays in front, as
    // _RecoverData needs it.
    return rt::String_Ref(text.Begin() + start, end - start);
}

bool QRLinks::_RecoverData(const rt::String_Ref& block, std::string& out)
{
    out.clear();
    if(block.IsEmpty())
        return false;
    rt::String decoded;
    if(!DecodeBase64(View(block).substr(1), decoded))
        return false;
    // Any separator other than '=' is read as raw.
    if(block.Begin()[0] == PACKED)
        return Unpack(decoded, out);
    out.assign(decoded.Begin(), decoded.GetLength());
    return true;
}

bool QRLinks::ParseGreeting(const rt::String_Ref& text, Greeting& out)
{
    const rt::String_Ref prefixes[] = {anonymous_greeting};
    std::string record;
    // The least size, 69, makes byte 68 readable before it is used. The cast keeps a size of 128
    // or more from turning negative: 130 there calls for a record of 36 + 130 = 166 bytes.
    if(!Recover(text, prefixes, record) || record.size() < Greeting::SIZE_LEAST ||
       record.size() > Greeting::SIZE_MOST ||
       record.size() != Greeting::HEAD + uint8_t(record[Greeting::SIZE_BYTE]))
        return false;
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, record.data(), record.size());
    return true;
}

bool QRLinks::ParseCommunity(const rt::String_Ref& text, Community& out)
{
    const rt::String_Ref prefixes[] = {community_entry, community_space, community_feed};
    std::string record;
    if(!Recover(text, prefixes, record) ||
       (record.size() != sizeof(Community) && record.size() != Community::SIZE_WITHOUT_FLAGS))
        return false;
    // The short form ends before Flags, so the zero fill is what sets them to 0.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, record.data(), record.size());
    return true;
}

bool QRLinks::ParseMigrate(const rt::String_Ref& text, Migrate& out)
{
    const rt::String_Ref prefixes[] = {account_migrate};
    std::string record;
    // At least 13 + 3 = 16 bytes, so that GetSize below works on counts from the record and not on
    // the zero fill.
    if(!Recover(text, prefixes, record) || record.size() < MIGRATE_LEAST || record.size() > sizeof(Migrate))
        return false;
    Migrate parsed = {};
    std::memcpy(&parsed, record.data(), record.size());
    // The counts inside the record must account for exactly the bytes received. Parsing into a
    // local copy leaves out untouched when they do not.
    if(record.size() != parsed.GetSize())
        return false;
    out = parsed;
    return true;
}
} // namespace osn
