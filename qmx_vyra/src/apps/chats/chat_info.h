#pragma once
// The C interface's chat summaries: osn_chatinfo, one chat as the chat list shows it, and
// osn_chats, a count followed by that many entries. Packed, little-endian.
#include "qmx_vyra/src/base/message_records.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct osn_chatinfo
{
    osn_contact chat;
    uint8_t valid; // always 1
    int32_t unread_count;
    uint8_t reminded;
    int64_t order_time; // the later of the active and the last message time
    int64_t active_time;
    int64_t last_time;         // of the last message
    osn_message* last_message; // a copy for the caller (osn_free), or null
    int64_t last_read_time;
};

struct osn_chats
{
    uint32_t count;
    osn_chatinfo chats[1]; // count entries
};
#pragma pack(pop)

static_assert(sizeof(osn_chatinfo) == 50);
static_assert(offsetof(osn_chats, chats) == 4);
