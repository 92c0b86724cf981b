// The node's side of the chats app and the call session: both start with a sign-in and stop with
// its sign-out, and the node's dispatch hands a decoded message to the handler of its application
// id and then to the pages, holding back revocations that name another author and reporting a
// person who never greeted the user among the greetings.
#include "qmx_vyra/src/nodes/chat_modules.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using chats_testing::Build;
using chats_testing::MessageSpec;
using vyra_testing::Device;

struct Pages
{
    std::mutex lock;
    std::vector<std::pair<osn_contact, uint16_t>> seen; // chat, action

    static void Record(void* context, osn_contact chat, const osn_message* message)
    {
        auto* pages = static_cast<Pages*>(context);
        std::lock_guard<std::mutex> hold(pages->lock);
        pages->seen.emplace_back(chat, uint16_t(message->action));
    }
    std::vector<std::pair<osn_contact, uint16_t>> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(seen, {});
    }
};

class NodeChats : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{23};
    Device device{net, temp, "a", "10.0.0.1"};
    osn::QuorvelFullNode& node = *device.node;
    osn::ChatModules& apps = node.GetUserModules().GetChatModules();
    Pages pages;

    NodeChats() { node.SetMessageCallback(&Pages::Record, &pages); }
    ~NodeChats() override { node.SetMessageCallback(nullptr, nullptr); }

    osn_contact AddPerson(uint8_t seed, uint16_t relationship)
    {
        return osn_contact(
            node.GetContacts()._InsertContact(vyra_testing::MakePerson(node, seed, relationship))->Handle);
    }
    uint32_t History(osn_contact chat)
    {
        osn_messages* page = apps.chats.GetHistory(chat, LLONG_MAX, 0, 10, false);
        const uint32_t count = page ? page->count : 0;
        for(uint32_t i = 0; i < count; i++)
            osn_free(page->messages[i]);
        osn_free(page);
        return count;
    }
};

TEST_F(NodeChats, TheSignInStartsBothAndTheSignOutStopsThem)
{
    EXPECT_NE(node.GetMessageHandler(1).call, nullptr);
    EXPECT_NE(node.GetMessageHandler(4).call, nullptr);
    EXPECT_FALSE(apps.chats.IsInitialised());
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    EXPECT_TRUE(apps.chats.IsInitialised());

    const osn_contact friend_ = AddPerson(2, 0x0003);
    MessageSpec spec;
    spec.sender = friend_, spec.timestamp = node.GetNetworkTime();
    node._OnMessageRecv(friend_, Build(spec), true);
    EXPECT_EQ(History(friend_), 1u);
    EXPECT_EQ(pages.Take(), (std::vector<std::pair<osn_contact, uint16_t>>{{friend_, 4097}}));
    // Out of view: filed, not shown; a repeat is neither.
    spec.timestamp++;
    node._OnMessageRecv(friend_, Build(spec), false);
    node._OnMessageRecv(friend_, Build(spec), true);
    EXPECT_EQ(History(friend_), 2u);
    EXPECT_TRUE(pages.Take().empty());

    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_FALSE(apps.chats.IsInitialised());
    EXPECT_EQ(apps.calls.GetState(), osne_webrtc_idle);
    spec.timestamp++;
    node._OnMessageRecv(friend_, Build(spec), true);
    EXPECT_TRUE(pages.Take().empty()) << "nobody is signed in to file it";
}

TEST_F(NodeChats, TheDispatchHoldsBackForeignRevocationsAndReportsStrangersAmongTheGreetings)
{
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0));
    const osn_contact friend_ = AddPerson(2, 0x0003), stranger = AddPerson(3, 0x0002);
    const osn::ContactAddress friend_address = vyra_testing::TestUser(2).Address();
    const osn::ContactAddress other_address = vyra_testing::TestUser(3).Address();

    // Without the feed's handler, what passes the gate reaches the pages.
    node.SetMessageHandler(3, {});
    struct Case
    {
        const char* name;
        osn::ContactAddress author;
        uint8_t kind;
        size_t length;
        bool shown;
    } cases[] = {{"the sender's own", friend_address, osne_mime_quote, 49, true},
                 {"another author", other_address, osne_mime_quote, 49, false},
                 {"too short for a quote", friend_address, osne_mime_quote, 48, false},
                 {"not a quote", friend_address, osne_mime_text_utf8, 60, false}};
    int64_t t = node.GetNetworkTime();
    for(const Case& c : cases)
    {
        MessageSpec spec;
        spec.sender = friend_, spec.timestamp = ++t, spec.app = 3, spec.action = 0x1003, spec.kind = c.kind;
        spec.payload.assign(reinterpret_cast<const char*>(c.author.Bytes), 32);
        spec.payload.resize(c.length, 'q');
        node._OnMessageRecv(friend_, Build(spec), true);
        EXPECT_EQ(pages.Take().size(), c.shown ? 1u : 0u) << c.name;
    }
    // The user's own revocation, from another device, names the user.
    MessageSpec own;
    own.sender = osn::CONTACT_MYSELF, own.timestamp = ++t, own.app = 3, own.action = 0x1003;
    own.kind = osne_mime_quote;
    own.payload.assign(reinterpret_cast<const char*>(node.GetMyAddress().Bytes), 32);
    own.payload.resize(49, 'q');
    node._OnMessageRecv(friend_, Build(own), true);
    EXPECT_EQ(pages.Take().size(), 1u);

    // A person who never greeted the user writes: filed under the person, shown among the
    // greetings.
    MessageSpec hello;
    hello.sender = stranger, hello.timestamp = ++t;
    node._OnMessageRecv(stranger, Build(hello), true);
    EXPECT_EQ(pages.Take(), (std::vector<std::pair<osn_contact, uint16_t>>{{-2, 4097}}));

    EXPECT_FALSE(node.IsInCurrentView(nullptr));

    // The chats' "reminded" flag asks the node whom a text mentions.
    std::string mention(52, '\0');
    os::Base32CrockfordEncodeLowercase(mention.data(), node.GetMyAddress().Bytes, 32);
    mention = "@" + mention + " hello";
    const osn::SmartContent text{rt::String_Ref(mention.data(), mention.size())};
    EXPECT_TRUE(node.ContentMentions(text.Get(), &node.GetMyAddress()));
    EXPECT_FALSE(node.ContentMentions(text.Get(), &friend_address));
    EXPECT_FALSE(node.ContentMentions(text.Get(), nullptr));
}
} // namespace
