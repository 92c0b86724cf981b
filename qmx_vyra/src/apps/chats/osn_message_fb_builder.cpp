/*
 * Serialises one message into a FlatBuffers table that osn_message_parser reads back. The byte
 * vectors are written first and the table then refers to them by offset.
 */
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"

#include "qmx_vyra/src/apps/chats/chat_message_generated.h"

namespace osn
{
osn_message_fb_builder::osn_message_fb_builder(const osn_message& message, const osn_contact* sender)
{
    const auto* content = reinterpret_cast<const uint8_t*>(&message.content);
    const auto content_vector =
        _builder.CreateVector(content, sizeof(osn_content) + size_t(message.content.length));
    // FlatBuffers does not allow a vector to be created while a table is open, so all vectors come
    // before the table builder. An offset left null means the field is omitted.
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> greeting_vector, offloads_vector;
    if(const uint32_t size = GreetingSize(message.greeting))
        greeting_vector = _builder.CreateVector(message.greeting, size);
    if(const osn_message_offloads* offloads = message.offloads)
        offloads_vector =
            _builder.CreateVector(reinterpret_cast<const uint8_t*>(offloads), OffloadsSize(offloads));

    chats::ChatMessageBuilder table(_builder);
    table.add_timestamp(message.timestamp);
    if(!offloads_vector.IsNull())
        table.add_offloads(offloads_vector);
    if(!greeting_vector.IsNull())
        table.add_greeting(greeting_vector);
    table.add_content(content_vector);
    // The cast keeps all 32 bits, and the parser casts them back to unsigned.
    table.add_msg_crc(int32_t(message.msg_crc));
    table.add_sender(sender ? *sender : osn_contact(message.sender));
    table.add_action(int16_t(message.action));
    table.add_app(int16_t(message.app));
    _builder.Finish(table.Finish());
}
} // namespace osn
