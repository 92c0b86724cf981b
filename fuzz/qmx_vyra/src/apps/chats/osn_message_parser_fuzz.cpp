// A stored value of the chat store, in either form. Input byte 0 chooses whether a hash list
// (byte 1's total, 32-byte hashes of byte 2) is supplied beside it; the rest is the value. A
// rebuilt message lies wholly inside the parser's block, and writing it again and parsing that
// gives the same message.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"

#include <cstring>
#include <vector>

namespace
{
size_t BlockSize(const osn_message& m)
{
    return sizeof(osn_message) + m.content.length + osn::GreetingSize(m.greeting) +
           osn::OffloadsSize(m.offloads);
}

void CheckSame(const osn_message& a, const osn_message& b)
{
    fuzz::Check(a.sender == b.sender && a.timestamp == b.timestamp && a.msg_crc == b.msg_crc);
    fuzz::Check(a.app == b.app && a.action == b.action && a.content.kind == b.content.kind);
    fuzz::Check(a.content.length == b.content.length);
    fuzz::Check(std::memcmp(a.content.Payload(), b.content.Payload(), a.content.length) == 0);
    fuzz::Check(osn::GreetingSize(a.greeting) == osn::GreetingSize(b.greeting));
    fuzz::Check(osn::OffloadsSize(a.offloads) == osn::OffloadsSize(b.offloads));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 3)
        return 0;
    std::vector<uint8_t> list;
    if(data[0] & 1)
    {
        list.assign(2 + 32 * size_t(data[1]), data[2]);
        list[0] = data[1], list[1] = data[1] / 2;
    }
    const std::vector<uint8_t> value(data + 3, data + size); // its own block, for the bounds
    osn::osn_message_parser parser(value.data(), value.size(),
                                   list.empty() ? nullptr
                                                : reinterpret_cast<const osn_message_offloads*>(list.data()));
    const osn_message* message = parser.Message();
    if(!message)
        return 0;
    fuzz::Check(parser.Message() == message);
    // Every byte it points at is read, so a pointer past its block shows.
    std::vector<uint8_t> copy(BlockSize(*message));
    std::memcpy(copy.data(), message, sizeof(osn_message) + message->content.length);
    if(message->greeting)
        std::memcpy(copy.data(), message->greeting, osn::GreetingSize(message->greeting));
    if(message->offloads)
        std::memcpy(copy.data(), message->offloads, osn::OffloadsSize(message->offloads));

    osn::osn_message_fb_builder again(*message);
    osn::osn_message_parser reparsed(again.GetBuffer(), again.GetSize());
    fuzz::Check(reparsed.GetFormat() == osn::osn_message_parser::FORMAT_FLATBUFFERS);
    const osn_message* back = reparsed.Message();
    fuzz::Check(back != nullptr);
    CheckSame(*message, *back);
    return 0;
}
