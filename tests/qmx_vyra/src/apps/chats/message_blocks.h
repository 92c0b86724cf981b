#pragma once
// Decoded messages for the chat tests, built the way the disassembler lays them out: the fixed
// fields, the content record, then optionally a greeting block and a hash list, in one block.
#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstring>
#include <string>
#include <vector>

namespace chats_testing
{
struct MessageBlock
{
    std::vector<uint8_t> bytes;

    osn_message& Get() { return *reinterpret_cast<osn_message*>(bytes.data()); }
    const osn_message* operator->() const { return reinterpret_cast<const osn_message*>(bytes.data()); }
    operator const osn_message*() const { return reinterpret_cast<const osn_message*>(bytes.data()); }
};

struct MessageSpec
{
    osn_contact sender = 20;
    int64_t timestamp = 1'000'000;
    uint32_t crc = 0xC0FFEE01;
    uint16_t app = 1;
    uint16_t action = 4097;
    uint8_t kind = osne_mime_text_utf8;
    std::string payload = "hello";
    std::string greeting;  // empty: none; else the whole block, its byte 32 set to its size
    int hashes_total = -1; // -1: no list
    int hashes_first = 0;
};

// A greeting block of that size whose address bytes are all `fill`.
inline std::string Greeting(uint8_t fill, uint32_t size = 69)
{
    std::string g(size, char(0x5A));
    std::memset(g.data(), fill, 32);
    g[osn::GREETING_LENGTH_OFFSET] = char(size);
    return g;
}

inline MessageBlock Build(const MessageSpec& spec)
{
    const size_t hashes = spec.hashes_total < 0 ? 0 : 2 + 32 * size_t(spec.hashes_total);
    MessageBlock block;
    block.bytes.assign(sizeof(osn_message) + spec.payload.size() + spec.greeting.size() + hashes, 0);
    osn_message& m = block.Get();
    m.sender = spec.sender, m.timestamp = spec.timestamp, m.msg_crc = spec.crc;
    m.app = spec.app, m.action = spec.action;
    m.content.kind = spec.kind, m.content.length = uint32_t(spec.payload.size());
    std::memcpy(m.content.Payload(), spec.payload.data(), spec.payload.size());
    uint8_t* tail = m.content.Payload() + spec.payload.size();
    m.greeting = nullptr, m.offloads = nullptr;
    if(!spec.greeting.empty())
    {
        std::memcpy(tail, spec.greeting.data(), spec.greeting.size());
        m.greeting = tail;
        tail += spec.greeting.size();
    }
    if(spec.hashes_total >= 0)
    {
        tail[0] = uint8_t(spec.hashes_total), tail[1] = uint8_t(spec.hashes_first);
        for(int i = 0; i < spec.hashes_total; i++)
            std::memset(tail + 2 + 32 * i, 0xA0 + i, 32);
        m.offloads = reinterpret_cast<const osn_message_offloads*>(tail);
    }
    return block;
}

// A packed field's value, for the assertions, which bind references.
template <typename T> T Val(T value) { return value; }

inline std::string ContentText(const osn_message& m)
{
    return std::string(reinterpret_cast<const char*>(m.content.Payload()), m.content.length);
}
} // namespace chats_testing
