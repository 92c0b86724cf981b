/*
 * Keeps a chat's summary and moves its last message into and out of a fixed-size record. Store
 * flattens a message to its fixed part and content, and CopyChatInfoTo hands out a separate
 * allocation of it; both zero the greeting and offloads pointers, which would otherwise point at
 * memory the copy does not own. IsValid checks that a block's size agrees with the lengths its
 * contents declare.
 */
#include "qmx_vyra/src/apps/chats/chat_session.h"

#include "qmx_vyra/src/nodes/lib_api.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace ChatRec
{
namespace
{
constexpr size_t GREETING_FIELD = offsetof(osn_message, greeting);
constexpr size_t OFFLOADS_FIELD = offsetof(osn_message, offloads);

void ZeroPointers(uint8_t* block)
{
    // One fill runs from greeting to the end of offloads, so it also clears whatever lies between
    // the two fields.
    std::memset(block + GREETING_FIELD, 0, OFFLOADS_FIELD + sizeof(void*) - GREETING_FIELD);
}
} // namespace

bool osn_message_store::IsValid() const
{
    if(size == 0)
        return true;
    // The fixed part must be there before the content length can be read from it.
    if(size > CAPACITY || size < sizeof(osn_message))
        return false;
    const osn_message& message = *Message();
    uint64_t expected = MessageCoreSize(message);
    if(size < expected)
        return false;
    const uint8_t* begin = bytes;
    const uint8_t* end = bytes + size;
    if(const uint8_t* greeting = message.greeting)
    {
        if(greeting < begin || greeting + GREETING_LENGTH_OFFSET >= end)
            return false;
        expected += greeting[GREETING_LENGTH_OFFSET];
    }
    if(const auto* offloads = reinterpret_cast<const uint8_t*>(message.offloads))
    {
        if(offloads < begin || offloads + 2 > end)
            return false;
        expected += 2 + 32 * uint64_t(offloads[0]);
    }
    // For example, 41 fixed bytes, 100 of content, a greeting whose length byte is 20 and two
    // hashes (2 + 64) need a size of exactly 227.
    return expected == size;
}

bool osn_message_store::Store(const osn_message& message)
{
    const uint64_t length = MessageCoreSize(message);
    if(length > CAPACITY)
        return false;
    std::memcpy(bytes, &message, size_t(length));
    // Clears what a longer previous message left behind the new one.
    std::memset(bytes + length, 0, CAPACITY - size_t(length));
    ZeroPointers(bytes);
    size = uint16_t(length);
    return true;
}

void osn_message_store::Clear()
{
    size = 0;
    std::memset(bytes, 0, CAPACITY);
}
} // namespace ChatRec

ChatSession::ChatSession(osn_contact handle) : chat(handle)
{
    std::memset(&record, 0, sizeof(record));
    record.present = 1, record.active_time = 1, record.archive_time = 1;
}

int64_t ChatSession::GetOrderTime() const { return std::max(record.active_time, record.last_message_time); }

void ChatSession::ClearLastMessage()
{
    record.last_message_time = 0;
    record.last_message.Clear();
}

void ChatSession::CopyChatInfoTo(osn_chatinfo& out) const
{
    out.chat = chat;
    out.valid = 1;
    out.unread_count = record.unread_count;
    out.reminded = record.flags & ChatRec::FLAG_REMINDED;
    out.order_time = GetOrderTime();
    out.active_time = record.active_time;
    out.last_time = record.last_message_time;
    out.last_read_time = record.last_read_time;
    out.last_message = nullptr;
    const ChatRec::osn_message_store& stored = record.last_message;
    if(stored.size == 0)
        return;
    auto* copy = static_cast<uint8_t*>(osn_alloc(stored.size));
    if(!copy)
        return;
    std::memset(copy, 0, stored.size);
    const uint64_t core = ChatRec::MessageCoreSize(*stored.Message());
    // Only the core is copied, so stored bytes after it stay zero in the copy. A size below the
    // core leaves the whole copy zeroed instead of reading past what was stored.
    if(stored.size >= core)
    {
        std::memcpy(copy, stored.bytes, size_t(core));
        ChatRec::ZeroPointers(copy);
    }
    out.last_message = reinterpret_cast<osn_message*>(copy);
}
} // namespace osn
