#pragma once
// osn::ChatSession: one chat's summary (times, unread count, the last message) as the chat list
// shows it, and its stored record of 2114 bytes, kept under the chat's handle:
//
//     0  present marker (1)          8  active time         16  archive time (0: not archived)
//    24  last read time             32  last received       40  last sent
//    48  unread count (i32)         52  flags (bit 0: reminded), 3 reserved
//    56  last message time          64  the last message: its size s (u16), then s of 2048 bytes
//
// The last message is its fixed fields and content (41 + the content's length bytes) with the
// greeting and hash-list pointers zeroed. Beside the record the summary keeps a changed flag, the
// chat's handle and contact kind and, for a community, the latest send time of a message that
// carried a greeting (memory only).
//
// Threads: none inside; the chats app's lock guards every summary.
// On failure: CopyChatInfoTo leaves the last message null when none is stored.
#include "qmx_vyra/src/apps/chats/chat_info.h"
#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/base/contact_base.h"

#include <cstddef>
#include <cstdint>

namespace osn
{
namespace ChatRec
{
#pragma pack(push, 1)
struct osn_message_store
{
    static constexpr uint32_t CAPACITY = 2048;

    uint16_t size; // 0: no message
    uint8_t bytes[CAPACITY];

    const osn_message* Message() const { return reinterpret_cast<const osn_message*>(bytes); }
    // Size 0, or a block that holds exactly its fixed part, content and the greeting and hashes
    // its pointers name (each inside the block).
    bool IsValid() const;
    // Keeps the message's fixed part and content, pointers zeroed; false, keeping the previous
    // copy, when it does not fit.
    bool Store(const osn_message& message);
    void Clear();
};

struct Record
{
    int64_t present;
    int64_t active_time;
    int64_t archive_time;
    int64_t last_read_time;
    int64_t last_recv_time;
    int64_t last_sent_time;
    int32_t unread_count;
    uint8_t flags;
    uint8_t reserved[3];
    int64_t last_message_time;
    osn_message_store last_message;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 2114);
static_assert(offsetof(Record, last_message_time) == 56);

constexpr uint8_t FLAG_REMINDED = 0x01;
// A message's fixed part with its content record, the most a summary copies.
inline uint64_t MessageCoreSize(const osn_message& message)
{
    return sizeof(osn_message) + uint64_t(message.content.length);
}
} // namespace ChatRec

struct ChatSession
{
    bool changed = false;
    alignas(8) ChatRec::Record record; // aligned, so its times can be read in place
    osn_contact chat;
    uint8_t kind = 1; // the chat contact's kind once the store has looked it up
    int64_t latest_community_send = 0;

    // A new chat: present, active and archived at 1, everything else 0.
    explicit ChatSession(osn_contact handle);

    int64_t GetOrderTime() const;
    // Bytes 56 to 2113: the last message time and the stored message.
    void ClearLastMessage();
    void CopyChatInfoTo(osn_chatinfo& out) const;
};
} // namespace osn
