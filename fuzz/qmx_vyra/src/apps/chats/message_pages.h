#pragma once
// The pages of messages the chat and feed stores hand out, read back whole by their fuzz targets:
// each message's last payload byte is read, so a length that overruns its buffer shows under the
// sanitizers, each message meets the target's rule, and the page is freed.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/nodes/lib_api.h"

namespace fuzz
{
template <typename Rule> void CheckAndFreePage(osn_messages* list, Rule rule)
{
    for(uint32_t i = 0; list && i < list->count; i++)
    {
        const osn_message& m = *list->messages[i];
        Check(rule(m));
        volatile uint8_t last = m.content.length ? m.content.Payload()[m.content.length - 1] : 0;
        (void)last;
        osn_free(list->messages[i]);
    }
    osn_free(list);
}
} // namespace fuzz
