#pragma once
// The greeting of a person: the public record (address, data key, type byte, gender, location,
// name) through which others add the person, as the relay's greeting attachment; its Base64 text
// for a community's profile, a profile member set unless the profile names its owner, and the
// open address (the address, then the data key, each as lowercase Crockford Base32).
//
// Threads: pure functions of their arguments.
// On failure: false, with out untouched, as each says.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_vyra/src/base/contact_user.h"

namespace osn
{
// The type byte of the user's own greeting text.
constexpr uint8_t GREETING_TYPE_USER = 16;
// An open address: two 52-character Base32 texts.
constexpr uint32_t OPEN_ADDRESS_LENGTH = 104;

// The contact's greeting with that type byte; its size is 69 + the name's length.
void FillGreeting(const Contact& contact, uint8_t type, jxq::MrcAttachmentGreeting& out);

namespace __details
{
// False for a null user.
bool CreateContactUserGreeting(const ContactUser* user, rt::String& out);
// The text unchanged when keep_owned and the object names an "owner_greeting"; otherwise the object
// with the key set to the value as a JSON string.
rt::String AppendJsonKV(const rt::String_Ref& json, const rt::String_Ref& key, const rt::String_Ref& value,
                        bool keep_owned);
} // namespace __details

namespace _details
{
// False for a greeting whose size byte is 64 or less.
bool GreetingToOpenAddrStr(const jxq::MrcAttachmentGreeting& greeting, rt::String& out);
} // namespace _details
} // namespace osn
