#pragma once
// The message results the chat store hands the C interface, each one block of osn_alloc that the
// caller releases with osn_free: a single message (its fixed fields, content, greeting and hash
// list, the pointers pointing inside the copy), and a list (the chat, a count, then that many
// single-message blocks).
//
// Threads: any.
// On failure: null when memory runs out.
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct osn_messages
{
    osn_contact chat;
    uint32_t count;
    osn_message* messages[1]; // count entries
};
#pragma pack(pop)

namespace osn
{
osn_message* CopyMessageBlock(const osn_message& message);

// Collects copies; Take hands the list over (null for none unless empty lists are asked for).
class MessageListBuilder
{
public:
    MessageListBuilder() = default;
    MessageListBuilder(const MessageListBuilder&) = delete;
    MessageListBuilder& operator=(const MessageListBuilder&) = delete;
    ~MessageListBuilder();

    bool Add(const osn_message& message);
    uint32_t GetCount() const { return uint32_t(_messages.size()); }
    osn_messages* Take(osn_contact chat, bool even_empty = false);
    // A list of count null entries: only its count says anything.
    static osn_messages* CountOnly(osn_contact chat, uint32_t count);

private:
    std::vector<osn_message*> _messages;
};
} // namespace osn
