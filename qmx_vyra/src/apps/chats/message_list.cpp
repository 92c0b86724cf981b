/*
 * Packs decoded messages into single osn_alloc blocks and gathers them into lists for the C
 * interface. The builder owns each copy from Add until Take moves the pointers into a list; copies
 * not taken are freed with the builder. A failed allocation gives null or false and leaves the
 * copies already gathered in place.
 */
#include "qmx_vyra/src/apps/chats/message_list.h"

#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstring>

namespace osn
{
osn_message* CopyMessageBlock(const osn_message& message)
{
    const size_t core = sizeof(osn_message) + size_t(message.content.length);
    // A greeting whose length byte is out of bounds gives size 0, so the copy carries a null
    // greeting.
    const uint32_t greeting = GreetingSize(message.greeting);
    const uint32_t hashes = OffloadsSize(message.offloads);
    auto* block = static_cast<uint8_t*>(osn_alloc(uint32_t(core + greeting + hashes)));
    if(!block)
        return nullptr;
    auto* copy = reinterpret_cast<osn_message*>(block);
    const auto* source = reinterpret_cast<const uint8_t*>(&message);
    // As the disassembler lays a message out, the greeting and the offloads follow the content:
    // one copy, the pointers moved along.
    if((!greeting || message.greeting == source + core) &&
       (!hashes || reinterpret_cast<const uint8_t*>(message.offloads) == source + core + greeting))
    {
        std::memcpy(block, source, core + greeting + hashes);
        // The copied pointer fields still point into the source, so both are set to the new block
        // or to null.
        copy->greeting = greeting ? block + core : nullptr;
        copy->offloads =
            hashes ? reinterpret_cast<const osn_message_offloads*>(block + core + greeting) : nullptr;
        return copy;
    }
    // The parts lie apart in memory here, so each is copied on its own into the same layout:
    // content, greeting, hashes.
    std::memcpy(block, &message, core);
    copy->greeting = nullptr, copy->offloads = nullptr;
    if(greeting)
    {
        std::memcpy(block + core, message.greeting, greeting);
        copy->greeting = block + core;
    }
    if(hashes)
    {
        std::memcpy(block + core + greeting, message.offloads, hashes);
        copy->offloads = reinterpret_cast<const osn_message_offloads*>(block + core + greeting);
    }
    return copy;
}

MessageListBuilder::~MessageListBuilder()
{
    for(osn_message* message : _messages)
        osn_free(message);
}

bool MessageListBuilder::Add(const osn_message& message)
{
    osn_message* copy = CopyMessageBlock(message);
    if(copy)
        _messages.push_back(copy);
    return copy != nullptr;
}

osn_messages* MessageListBuilder::Take(osn_contact chat, bool even_empty)
{
    if(_messages.empty() && !even_empty)
        return nullptr;
    // The struct declares one entry, so the size is counted from the offset of the array: with
    // 8-byte pointers, three messages need 8 + 24 = 32 bytes, and an empty list 8.
    const size_t size = offsetof(osn_messages, messages) + sizeof(osn_message*) * _messages.size();
    auto* list = static_cast<osn_messages*>(osn_alloc(uint32_t(size)));
    // The copies stay with the builder on failure, so Take can be tried again or the destructor
    // frees them.
    if(!list)
        return nullptr;
    list->chat = chat;
    list->count = uint32_t(_messages.size());
    std::memcpy(reinterpret_cast<uint8_t*>(list) + offsetof(osn_messages, messages), _messages.data(),
                sizeof(osn_message*) * _messages.size());
    // Clears without freeing, because the list now owns the copies; otherwise the destructor would
    // free them a second time.
    _messages.clear();
    return list;
}

osn_messages* MessageListBuilder::CountOnly(osn_contact chat, uint32_t count)
{
    const size_t size = offsetof(osn_messages, messages) + sizeof(osn_message*) * size_t(count);
    auto* list = static_cast<osn_messages*>(osn_alloc(uint32_t(size)));
    if(!list)
        return nullptr;
    // Zeroing makes each of the count entries a null pointer.
    std::memset(list, 0, size);
    list->chat = chat;
    list->count = count;
    return list;
}
} // namespace osn
