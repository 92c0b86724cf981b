/*
 * Turns pasted text into a greeting record, and a greeting into profile JSON. An open address is
 * tried first, then the kind of link recognised picks the parser; each parser writes its output
 * only after its checks pass. The expiry is set for greeting links alone, so for other texts the
 * caller's earlier value stands.
 */
#include "qmx_vyra/src/nodes/greeting_records.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/greeting_open_address.h"
#include "qmx_vyra/src/base/qr_links.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t KEY_TEXT = _details::OPEN_ADDRESS_LENGTH / 2;
constexpr uint16_t FEED_FLAG = 0x10;

bool IsGreetingSize(uint8_t size)
{
    return size == jxq::MrcAttachmentGreeting::SHORT_SIZE ||
           size == jxq::MrcAttachmentGreeting::SHORT_SIZE + 1 ||
           (size >= jxq::MrcAttachmentGreeting::NAMED_SIZE && size <= GREETING_MAX_SIZE);
}

bool FromOpenAddress(const rt::String_Ref& text, osn_greeting& out)
{
    // Decoding goes into a local record, so a good first half followed by a bad second leaves out
    // untouched. Each 52-character half holds 260 bits, enough for a 32-byte key.
    jxq::MrcAttachmentGreeting record = {};
    if(text.GetLength() != _details::OPEN_ADDRESS_LENGTH ||
       !os::Base32CrockfordDecode(record.PublicKey, 32, text.Begin(), KEY_TEXT) ||
       !os::Base32CrockfordDecode(record.DataKey, 32, text.Begin() + KEY_TEXT, KEY_TEXT))
        return false;
    record.Size = jxq::MrcAttachmentGreeting::SHORT_SIZE;
    record.SocialPreference = OPEN_ADDRESS_PREFERENCE;
    AsAttachment(out) = record;
    return true;
}

bool FromCommunityLink(const rt::String_Ref& text, osn_greeting& out)
{
    QRLinks::Community link;
    if(!QRLinks::ParseCommunity(text, link))
        return false;
    jxq::MrcAttachmentGreeting record = {};
    std::memcpy(record.PublicKey, link.Address, 32);
    std::memcpy(record.DataKey, link.DataKey, 32);
    record.Size = jxq::MrcAttachmentGreeting::SHORT_SIZE + 1;
    record.Gender = link.Flags & FEED_FLAG ? GREETING_FEED_COMMUNITY : GREETING_COMMUNITY;
    AsAttachment(out) = record;
    return true;
}

bool FromGreetingLink(const rt::String_Ref& text, osn_greeting& out, int64_t* expiry_ms)
{
    QRLinks::Greeting link;
    if(!QRLinks::ParseGreeting(text, link) || !IsGreetingSize(link.Attachment.Size))
        return false;
    // Only Size bytes are copied, which is why the size is bounded first; bytes of out past them
    // keep what the caller had there.
    std::memcpy(&out, &link.Attachment, link.Attachment.Size);
    if(expiry_ms)
        *expiry_ms = int64_t(link.Expiry) * 1000;
    return true;
}
} // namespace

bool GreetingFromText(const rt::String_Ref& text, osn_greeting& out, int64_t* expiry_ms)
{
    if(FromOpenAddress(text, out))
        return true;
    switch(QRLinks::Recognize(text))
    {
    case osne_qrlink_community_entry:
    case osne_qrlink_community_feed: return FromCommunityLink(text, out);
    case osne_qrlink_anonymous_greeting: return FromGreetingLink(text, out, expiry_ms);
    default: return false;
    }
}

std::string GreetingProfile(const osn_greeting& record, const std::string* loaded)
{
    const jxq::MrcAttachmentGreeting& greeting = AsAttachment(record);
    using nlohmann::json;
    if(loaded)
    {
        // With exceptions off, bad JSON parses to a discarded value, which is no object, so the
        // text goes back as it came.
        json profile = json::parse(*loaded, nullptr, false);
        if(!profile.is_object())
            return *loaded;
        profile.erase("peer");
        // Invalid UTF-8 is replaced, since the default handler would throw.
        return profile.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if(greeting.Size < jxq::MrcAttachmentGreeting::NAMED_SIZE)
        return {};
    // The name is cut to its array, so an overlong stated length cannot read past it.
    const size_t length = std::min<size_t>(greeting.GetNameLength(), sizeof(greeting.Name));
    // The ordered type keeps the members in this order, where plain json would sort them by key.
    nlohmann::ordered_json profile = {{"name", std::string(greeting.Name, length)},
                                      {"gender", greeting.Gender},
                                      {"location", uint16_t(greeting.Geolocation)}};
    return profile.dump(-1, ' ', false, json::error_handler_t::replace);
}
} // namespace osn
