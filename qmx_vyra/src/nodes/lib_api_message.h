#pragma once
// The C calls of messages: sending a variant to a recipient list. A call counts itself in on the
// user-call counter and answers 0 while the node is not started or a sign-out holds the fence.
//
// Threads: any.
// On failure: as each call says.
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api.h"

extern "C"
{
    // The node's MessageSendVariant: the sum of the sends made, -1 for a type outside 1 to 10 (a
    // null variant reads as type 0), 0 when nothing was sent.
    // The 84-byte record of the body stored in the relay's media store for these recipients, in a
    // block of osn_alloc (released with osn_free); null when the store refuses it.
    void* osn_media_offloaded_save(uint8_t mime, const osn_cdata* body, const osn_contact_list* recipients);
    int32_t osn_message_send_variant(const osn_contact_list* recipients, osn_scenario scenario,
                                     uint32_t action, int32_t ttl, const osn_variant* variant, void* context);
}
