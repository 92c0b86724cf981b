#pragma once
// osn::osn_message_fb_builder: the stored record of one decoded message (message_records.h), a
// FlatBuffers table osn::chats::ChatMessage without identifier or size prefix. Scalars equal to 0
// are left out; the greeting is written only when its byte 32 gives 33 to 133 bytes, the hash list
// only when the message has one (2 + 32 x its total count bytes). The fields go in in a fixed
// order, which fixes the layout every device writes.
//
// Threads: one thread at a time per object; the record lives as long as the builder.
// On failure: nothing fails but memory, which ends the process as every allocation does.
#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/base/message_records.h"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>

namespace osn
{
class osn_message_fb_builder
{
public:
    static constexpr size_t INITIAL_SIZE = 1024;

    // The sender is the message's own unless one is given.
    explicit osn_message_fb_builder(const osn_message& message, const osn_contact* sender = nullptr);
    osn_message_fb_builder(const osn_message_fb_builder&) = delete;
    osn_message_fb_builder& operator=(const osn_message_fb_builder&) = delete;

    const uint8_t* GetBuffer() const { return _builder.GetBufferPointer(); }
    uint32_t GetSize() const { return _builder.GetSize(); }

private:
    flatbuffers::FlatBufferBuilder _builder{INITIAL_SIZE};
};
} // namespace osn
