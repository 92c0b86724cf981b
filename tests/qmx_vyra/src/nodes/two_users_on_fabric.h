#pragma once
// Two devices of the datagram fabric whose users, A and B, are each other's contacts, for the
// tests of the node's message road: B's pages and A's pages record what their callbacks see;
// Seal makes what A's user would send, Broadcast sends it through A's relay, and Play hands bytes
// to a device's road as its relay would.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace road_testing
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
    // As a handler of the node's table, which takes every message.
    osn::QuorvelFullNode::MessageHandler AsHandler()
    {
        return {[](void* object, osn_contact chat, const osn_message* message)
                {
                    Record(object, chat, message);
                    return true;
                },
                this};
    }
};

// Tunnels that serve one file to one contact and keep what they were told.
struct ServingTunnels final : osn::NodePeerTunnels
{
    uint8_t hash[FILE_HASH_SIZE] = {};
    osn_contact allowed = 0;
    int observed = 0;

    void OnAccessPointsObserved(osn_contact, const uint8_t*, const jxq::NodeAccessPoints&, int64_t) override
    {
        observed++;
    }
    bool IsServedTo(const uint8_t asked[FILE_HASH_SIZE], osn_contact contact) override
    {
        return std::memcmp(asked, hash, FILE_HASH_SIZE) == 0 && contact == allowed;
    }
};

// What came from other people, not the user's own messages that the relay brought back.
inline std::vector<Seen> FromOthers(std::vector<Seen> seen)
{
    std::erase_if(seen, [](const Seen& x) { return x.sender == osn::CONTACT_MYSELF; });
    return seen;
}

inline jxq::MrcRootSecretSeed SeedOf(uint8_t byte)
{
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, byte, sizeof(seed.Bytes));
    return seed;
}

class TwoUsersOnFabric : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{51};
    Device a{net, temp, "a", "10.0.0.1", vyra_testing::DEVICE_MASK | jxq::NETSVC_LSM};
    // B may punch holes through its NAT.
    Device b{net, temp, "b", "10.0.0.2", vyra_testing::DEVICE_MASK | jxq::NETSVC_LSM | jxq::NETSVC_NAT};
    Pages pages, a_pages;
    osn_contact b_in_a = 0, a_in_b = 0;

    TwoUsersOnFabric()
    {
        b.node->SetMessageCallback(&Pages::Record, &pages);
        a.node->SetMessageCallback(&Pages::Record, &a_pages);
    }
    ~TwoUsersOnFabric() override
    {
        b.node->SetMessageCallback(nullptr, nullptr);
        a.node->SetMessageCallback(nullptr, nullptr);
    }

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
    // A sends B the body as a blob described as a file, and the fabric runs until it arrives.
    void SendBlobToB(const std::string& body)
    {
        const std::string description = R"({"name":"notes.bin"})";
        osn_variant variant = {};
        variant.type = osne_variant_blob;
        variant.blob.blob = {uint32_t(body.size()), reinterpret_cast<const uint8_t*>(body.data())};
        variant.blob.description = {uint32_t(description.size()), description.data()};
        ASSERT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, variant), 1);
        net.Run(2000);
    }
    // What A's user seals to these recipients, as envelope bytes.
    std::string Seal(std::vector<osn_contact> to, const osn_content& content, osn_scenario app = 1,
                     uint16_t action = ACTION_CHAT, uint64_t time = 0, uint32_t options = 0)
    {
        osn::MessageAssembler writer(*a.node->GetMessagingNode());
        const jxq::MrcEnvelope* envelope =
            writer.Compose(to.data(), unsigned(to.size()), app, action, time, &content, options);
        EXPECT_NE(envelope, nullptr);
        return envelope ? std::string(reinterpret_cast<const char*>(envelope), envelope->GetSize())
                        : std::string();
    }
    static std::string SealText(TwoUsersOnFabric& t, std::vector<osn_contact> to, const std::string& text,
                                osn_scenario app = 1, uint16_t action = ACTION_CHAT)
    {
        const osn::SmartContent content{rt::String_Ref(text.data(), text.size())};
        return t.Seal(std::move(to), content.Get(), app, action);
    }
    // Broadcast by A's relay; the relay's message id.
    uint64_t Broadcast(const std::string& envelope)
    {
        return a.core.GetMessageRelay()->BroadcastEnvelope(
            reinterpret_cast<const jxq::MrcEnvelope*>(envelope.data()), 0, false);
    }
    uint64_t Send(std::vector<osn_contact> to, const std::string& text)
    {
        return Broadcast(SealText(*this, to, text));
    }
    // Hands the envelope to the device's road as the relay would, from that source.
    static bool Play(Device& device, const std::string& envelope,
                     jxq::MrcRecvContext::SourceType source = jxq::MrcRecvContext::SOURCE_PEER)
    {
        jxq::MrcRecvContext context(7, source, nullptr);
        return device.node->_OnEnvelopeRecv(*reinterpret_cast<const jxq::MrcEnvelope*>(envelope.data()),
                                            context);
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

} // namespace road_testing
