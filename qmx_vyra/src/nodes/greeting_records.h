#pragma once
// The greeting records through which the pages name a person or a community to be added
// (osn_greeting, laid out as a relay message's greeting attachment), read from the texts a user
// pastes, and the profile a greeting stands for.
//
// From a text: exactly 104 characters whose two halves decode as Crockford Base32 are an open
// address (the two keys, size 66, byte 65 0x20); otherwise a community or feed link gives its two
// keys at 0 and 33, size 67 and byte 66 252 for a feed community (flag 0x10), else 253; a greeting
// link gives the attachment it carries, its own size in bytes, and its expiry in milliseconds.
// A greeting link's size must be 66, 67 or 69 to 133: any other size would copy bytes that are no
// greeting, and the text is refused.
//
// Threads: stateless; re-entrant.
// On failure: false with the record and the expiry untouched; the profile is empty.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_vyra/src/apps/chats/greeting_size.h"

#include <cstdint>
#include <string>

static_assert(sizeof(osn_greeting) == sizeof(jxq::MrcAttachmentGreeting));

namespace osn
{
inline constexpr uint8_t GREETING_FEED_COMMUNITY = 252;
inline constexpr uint8_t GREETING_COMMUNITY = 253;
inline constexpr uint8_t OPEN_ADDRESS_PREFERENCE = 0x20;

bool GreetingFromText(const rt::String_Ref& text, osn_greeting& out, int64_t* expiry_ms);
// The profile of a greeting: a loaded profile without its "peer" member (a profile that is no
// JSON object unchanged); with none, {"name","gender","location"} of a named greeting, else empty.
std::string GreetingProfile(const osn_greeting& greeting, const std::string* loaded);

inline const jxq::MrcAttachmentGreeting& AsAttachment(const osn_greeting& greeting)
{
    return reinterpret_cast<const jxq::MrcAttachmentGreeting&>(greeting);
}
inline jxq::MrcAttachmentGreeting& AsAttachment(osn_greeting& greeting)
{
    return reinterpret_cast<jxq::MrcAttachmentGreeting&>(greeting);
}
} // namespace osn
