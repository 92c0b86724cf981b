#pragma once
// osn::ContactUser: a person of the book (kind 2): the contact fields, then the box key for boxes
// to and from the person, the sending route and the secret of the link through which the two met.
// Threads: as osn::Contact.
// On failure: Allocate answers null when memory runs out.
#include "qmx_vyra/src/base/contact.h"

namespace osn
{
#pragma pack(push, 1)
struct ContactUser : Contact
{
    uint8_t BoxKey[32];
    uint8_t SendingRoute; // 1 when the user's own address is the lower one
    uint32_t RouteWord;
    uint8_t GreetingSecret[32]; // zero when none

    // The name is cut at its first NUL byte.
    static ContactUser* Allocate(const rt::String_Ref& name, const rt::String_Ref& display_name,
                                 int64_t added);
    // Head, address, data key, legacy secret, reserved field, times, runtime flag, gender,
    // location, relationship, social flag and the person's fields: not the views, not the texts.
    void CopyExcludingNames(const ContactUser& source);
    // The greeting secret while the two have not exchanged messages (neither greeted nor met in a
    // group) and the message is not older than the person; else 32 fresh random bytes.
    void SetupCipherSecret(uint8_t out[32], int64_t time) const;
    // Sending route and route word from the comparison of the two addresses as eight 32-bit
    // little-endian words, first word first.
    void SetupSendingRoute(const ContactAddress& mine);
};
#pragma pack(pop)
static_assert(sizeof(ContactUser) == 382);
} // namespace osn
