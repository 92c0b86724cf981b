// Arbitrary feed messages saved by the feed store, which keeps its user store across inputs.
// Input: byte 0 the author (the user, two members, no greeting), byte 1 the action (a post, a
// revoke, a like, another), byte 2 the kind (none, a quote, a text, any), bytes 3 and 4 the time,
// byte 5 the CRC, byte 6 flags (bit 0: the payload starts with a quote of the message of bytes 7
// and 8 as time and CRC, by the author of byte 0's successor); the rest is the payload.
// Afterwards the feed, the answers to that message, its like summary and the notifications read
// back whole.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/apps/chats/message_pages.h"
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

namespace
{
using namespace chats_testing;

struct World
{
    FakeAppNode node;
    osn::ChatsApp chats{node};
    osn::FeedAppStore store{node, chats};
    osn_contact community;

    World()
    {
        (void)chats.Init();
        (void)store.Init();
        community = node.AddCommunity(40)->Handle;
    }
};

const uint16_t ACTIONS[] = {4097, 4099, 4100, 8192};
const uint8_t KINDS[] = {osne_mime_null, osne_mime_quote, osne_mime_text_utf8};
const uint8_t AUTHORS[] = {1, 2, 3};

void CheckPage(osn_messages* list)
{
    fuzz::CheckAndFreePage(list, [](const osn_message& m) { return m.action != osn::FEED_ACTION_LIKE; });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world; // kept for the process: a store per input would dominate
    if(size < 9)
        return 0;
    MessageSpec spec;
    spec.app = 3;
    spec.action = ACTIONS[data[1] % std::size(ACTIONS)];
    spec.kind = data[2] % 4 < 3 ? KINDS[data[2] % 4] : data[2];
    spec.timestamp = int64_t(data[3]) << 8 | data[4];
    spec.crc = data[5];
    const uint8_t author = data[0] % 4;
    if(author < 3)
        spec.greeting = GreetingFrom(AUTHORS[author]);
    osn_media_quote quote = {};
    std::memcpy(quote.sender, FakeAppNode::AddressOf(AUTHORS[(author + 1) % 3]).Bytes, 32);
    quote.timestamp = int64_t(data[7]), quote.msg_crc = data[8];
    if(data[6] & 1)
        spec.payload.assign(reinterpret_cast<const char*>(&quote), sizeof(quote));
    spec.payload.append(reinterpret_cast<const char*>(data + 9), size - 9);
    (void)world.store.SaveMessage(world.community, Build(spec));

    CheckPage(world.store.SearchMessage(world.community, INT64_MAX, INT64_MIN, 1000, nullptr));
    CheckPage(world.store.SearchMessage(world.community, INT64_MAX, INT64_MIN, 1000, &quote));
    osn_free(world.store.SearchMessage(world.community, quote.timestamp, quote.msg_crc, nullptr));
    osn_free(world.store.SearchQuotedMessage(world.community, quote));
    if(const uint8_t* summary = world.store.GetlikeStatus(world.community, &quote))
        fuzz::Check(summary[0] <= 1);
    osn_feed_notifications notifications = world.store.SearchNotifications(INT64_MAX, INT64_MIN, 1000);
    for(uint32_t i = 0; i < notifications.count; i++)
        fuzz::Check(notifications.items[i].kind >= 1 && notifications.items[i].kind <= 5);
    osn_free(notifications.items);
    if(data[6] & 2)
        (void)world.store.DeleteHistory(world.community, quote, 0);
    return 0;
}
