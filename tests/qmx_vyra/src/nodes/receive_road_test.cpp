// The node's receive road between two devices of the datagram fabric whose users, A and B, are
// each other's contacts: what A seals to B reaches B's chats app and B's pages under A's handle,
// once, whatever the links duplicate, and only once B's sign-in has finished.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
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
using vyra_testing::Device;

constexpr uint8_t SEED_A = 0x41, SEED_B = 0x42;
constexpr uint16_t ACTION_CHAT = 4098;
constexpr uint32_t FRIENDS = 0x0003;

struct Seen
{
    osn_contact chat;
    osn_contact sender;
    std::string text;
    bool operator==(const Seen&) const = default;
};

// The pages' message callback.
struct Pages
{
    std::mutex lock;
    std::vector<Seen> seen;

    static void Record(void* context, osn_contact chat, const osn_message* message)
    {
        auto* pages = static_cast<Pages*>(context);
        std::lock_guard<std::mutex> hold(pages->lock);
        pages->seen.push_back({chat, message->sender,
                               std::string(reinterpret_cast<const char*>(message->content.Payload()),
                                           message->content.length)});
    }
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(seen, {});
    }
};

jxq::MrcRootSecretSeed SeedOf(uint8_t byte)
{
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, byte, sizeof(seed.Bytes));
    return seed;
}

class ReceiveRoadOnFabric : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{51};
    Device a{net, temp, "a", "10.0.0.1", vyra_testing::DEVICE_MASK | jxq::NETSVC_LSM};
    Device b{net, temp, "b", "10.0.0.2", vyra_testing::DEVICE_MASK | jxq::NETSVC_LSM};
    Pages pages;
    osn_contact b_in_a = 0, a_in_b = 0;

    ReceiveRoadOnFabric() { b.node->SetMessageCallback(&Pages::Record, &pages); }
    ~ReceiveRoadOnFabric() override { b.node->SetMessageCallback(nullptr, nullptr); }

    static osn_contact SignInWithFriend(Device& device, uint8_t own, uint8_t other, uint16_t relationship)
    {
        const jxq::MrcRootSecretSeed seed = SeedOf(own);
        EXPECT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
        return Befriend(device, other, relationship);
    }
    static osn_contact Befriend(Device& device, uint8_t other, uint16_t relationship)
    {
        osn::QuorvelFullNode& node = *device.node;
        const osn_contact handle = osn_contact(
            node.GetContacts()._InsertContact(vyra_testing::MakePerson(node, other, relationship))->Handle);
        node.UpdateContactPoints(true);
        return handle;
    }
    void SignInBoth()
    {
        b_in_a = SignInWithFriend(a, SEED_A, SEED_B, FRIENDS);
        a_in_b = SignInWithFriend(b, SEED_B, SEED_A, FRIENDS);
        b.Sessions().SocialViewMasterMode(true);
        net.Run(3000); // the relays find each other
    }
    // What A's user seals to these recipients, broadcast by A's relay; the relay's message id.
    uint64_t Send(std::vector<osn_contact> to, const std::string& text, osn_scenario app = 1,
                  uint16_t action = ACTION_CHAT)
    {
        const osn::SmartContent content{rt::String_Ref(text.data(), text.size())};
        osn::MessageAssembler writer(*a.node->GetMessagingNode());
        const jxq::MrcEnvelope* envelope =
            writer.Compose(to.data(), unsigned(to.size()), app, action, 0, &content.Get(), 0);
        EXPECT_NE(envelope, nullptr);
        return envelope ? a.core.GetMessageRelay()->BroadcastEnvelope(envelope, 0, false) : 0;
    }
    uint32_t History(osn_contact chat)
    {
        osn::ChatModules& apps = b.node->GetUserModules().GetChatModules();
        osn_messages* page = apps.chats.GetHistory(chat, LLONG_MAX, 0, 10, false);
        const uint32_t count = page ? page->count : 0;
        for(uint32_t i = 0; i < count; i++)
            osn_free(page->messages[i]);
        osn_free(page);
        return count;
    }
};

TEST_F(ReceiveRoadOnFabric, ATextFromAReachesBsChatsAndPagesUnderAsHandleOnceUnderDuplication)
{
    SignInBoth();
    net.Defaults().duplicate = 0.5;
    net.Defaults().reorder = 0.2;
    ASSERT_NE(Send({b_in_a}, "hello B"), 0u);
    net.Run(2000);
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "hello B"}}));
    EXPECT_EQ(History(a_in_b), 1u);
}
} // namespace
