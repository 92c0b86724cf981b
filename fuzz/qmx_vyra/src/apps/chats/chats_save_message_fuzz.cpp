// Arbitrary messages filed by the chat store, which keeps its user store across inputs. Input:
// byte 0 the chat (a person, a stranger, a community, the greetings, the partner, an unknown
// handle), byte 1 flags (bit 0 overwrite, bit 1 a greeting of byte 9's length, bit 2 a hash list),
// byte 2 the action, byte 3 the sender, byte 4 the kind, bytes 5 and 6 the time, byte 7 the CRC,
// byte 8 the greeting's speaker, byte 9 the greeting's length byte; the rest is the content's
// payload. Afterwards every page and summary of the chat reads back whole.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/apps/chats/message_pages.h"
#include "qmx_vyra/src/apps/chats/chats_app_store.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <memory>

namespace
{
using namespace chats_testing;

struct World
{
    FakeAppNode node;
    osn::ChatsAppStore store{node};
    osn_contact chats[6];

    World()
    {
        (void)store.Init();
        chats[0] = node.AddPerson(2)->Handle;
        chats[1] = node.AddPerson(3, 0)->Handle;
        chats[2] = node.AddCommunity(40)->Handle;
        chats[3] = osn::CHAT_GREETINGS;
        chats[4] = node.AddCommunity(41, osn::CONTACT_PARTNER_COMMUNITY)->Handle;
        chats[5] = 4242;
    }
};

const uint16_t ACTIONS[] = {4096, 4097, 4098, 4099, 8192,  8193,  8194,
                            8195, 8196, 8197, 8208, 12288, 12290, 20481};

void CheckPage(osn_messages* list)
{
    fuzz::CheckAndFreePage(list, [](const osn_message& m) { return m.app == 1; });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World one; // kept for the process: a store per input would dominate
    World* world = &one;
    if(size < 10)
        return 0;
    const osn_contact chat = world->chats[data[0] % 6];
    const uint8_t flags = data[1];
    const osn_contact senders[] = {0, world->chats[0], world->chats[1], -2, 15};
    MessageSpec spec;
    spec.action = ACTIONS[data[2] % std::size(ACTIONS)];
    spec.sender = senders[data[3] % std::size(senders)];
    spec.kind = data[4] % 33;
    spec.timestamp = int64_t(data[5]) << 8 | data[6];
    spec.crc = data[7];
    spec.payload.assign(reinterpret_cast<const char*>(data + 10), size - 10);
    if(flags & 2)
    {
        spec.greeting = GreetingFrom(data[8] % 4 + 2, std::max<uint32_t>(33, data[9] % 134));
        spec.greeting[32] = char(data[9]); // possibly not its own length
    }
    if(flags & 4)
        spec.hashes_total = data[8] % 4, spec.hashes_first = data[9] % 5;
    const MessageBlock m = Build(spec);
    const int saved = world->store.SaveMessage(chat, m, flags & 1);
    fuzz::Check(saved == 0 || saved == 16 || saved == 32);

    CheckPage(world->store.SearchMessageByChat(chat, LLONG_MAX, LLONG_MIN, 1000, false));
    CheckPage(world->store.SearchMessageByChat(chat, LLONG_MIN, LLONG_MAX, 1000, flags & 8));
    if(auto session = world->store._GetChatSession(chat))
        fuzz::Check(session->record.last_message.IsValid());
    osn_cstr speakers = world->store.ListSpeaker(chat);
    fuzz::Check(speakers.length >= 2 && speakers.text[0] == '[' && speakers.text[speakers.length - 1] == ']');
    osn_free(const_cast<char*>(speakers.text));
    CheckPage(world->store.ListUID());
    return 0;
}
