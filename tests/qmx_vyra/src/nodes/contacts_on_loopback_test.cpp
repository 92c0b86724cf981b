// Two processes on loopback, each starting the node through osn_init (with "node") and signing in
// a user who knows nobody; the second's bootstrap file names the first at 127.0.0.2. The second
// (the greeter) adds the first by its open address and greets it until the test ends it; the
// first adds the greeter from the greeting that reached it from a stranger, prints "again <text>"
// when its relay delivers an earlier greeting again under the new contact's handle, and then
// replies, which the greeter prints as "got <text>". Each side is this test program run again on
// one disabled test, told its folder and bootstrap by the environment.
#include "Nubo/core/os/codec/base32.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_message.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/loopback_sides.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{
constexpr vyra_testing::LoopbackSides SIDES = {"QUORVEL_CONTACTS_SIDE", "QUORVEL_CONTACTS_BOOTSTRAP",
                                               "ContactsOnLoopback.DISABLED_Side"};
constexpr int DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual seconds
constexpr uint8_t GREETED_SEED = 0x61, GREETER_SEED = 0x62;
constexpr uint32_t SEND_EVERY_MS = 500;
constexpr osn_contact STRANGER = -2;

// The lower-case open address of the test user of a seed: its address, then its public data key.
std::string OpenAddressOf(uint8_t seed)
{
    const vyra_testing::TestUser user(seed);
    jxq::MrcKeyPair data;
    CHILD_CHECK(user.seed.DeriveDataKeypair(rt::String_Ref("PublicData"), data));
    char text[105] = {};
    os::Base32CrockfordEncodeLowercase(text, user.Address().Bytes, 32);
    os::Base32CrockfordEncodeLowercase(text + 52, data.GetPublicKey().Bytes, 32);
    return std::string(text, 104);
}

std::string TextOf(const osn_message* message)
{
    return std::string(reinterpret_cast<const char*>(message->content.Payload()), message->content.length);
}

// What the greeted side's pages saw, from the relay's threads.
struct Greeted
{
    std::mutex lock;
    std::set<std::string> from_stranger;
    osn_greeting greeting = {};
    bool greeted = false;
    std::atomic<osn_contact> added{0};
    std::set<std::string> again;

    bool SawAgain()
    {
        std::lock_guard<std::mutex> hold(lock);
        return !again.empty();
    }

    static void Record(void* context, osn_contact, const osn_message* message)
    {
        auto* self = static_cast<Greeted*>(context);
        const std::string text = TextOf(message);
        std::lock_guard<std::mutex> hold(self->lock);
        if(message->sender == STRANGER && osn::GreetingSize(message->greeting) != 0)
        {
            self->from_stranger.insert(text);
            if(!self->greeted)
                std::memcpy(self->greeting.bytes, message->greeting, osn::GreetingSize(message->greeting));
            self->greeted = true;
        }
        else if(message->sender == self->added.load() && self->from_stranger.count(text) &&
                self->again.insert(text).second)
        {
            std::printf("again %s\n", text.c_str());
            std::fflush(stdout);
        }
    }
};

void PrintReceived(void*, osn_contact, const osn_message* message)
{
    std::printf("got %s\n", TextOf(message).c_str());
    std::fflush(stdout);
}

void SendText(osn_contact to, const std::string& words)
{
    const osn::SmartContent text{rt::String_Ref(words)};
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &text.Get();
    const osn_contact_list list{1, &to};
    (void)osn_message_send_variant(&list, 1, 4098, -1, &variant, nullptr);
}

// One side, run as a process of its own.
TEST(ContactsOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(SIDES.folder_variable);
    CHILD_CHECK(folder != nullptr);
    const char* bootstrap = std::getenv(SIDES.bootstrap_variable);
    const bool greeter = bootstrap != nullptr;
    const std::string data = vyra_testing::PrepareSide(folder, bootstrap);
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, greeter ? GREETER_SEED : GREETED_SEED, sizeof(seed.Bytes));
    CHILD_CHECK(node.GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    node.GetUserSessions().SocialViewMasterMode(true);
    Greeted greeted;
    osn_contact other = 0;
    if(greeter)
    {
        const std::string open = OpenAddressOf(GREETED_SEED);
        const osn_cstr address = {uint32_t(open.size()), open.data()};
        other = osn_contact_add_by_openaddress(&address, nullptr);
        CHILD_CHECK(other > 0);
        osn_set_message_callback(&PrintReceived, nullptr);
    }
    else
        osn_set_message_callback(&Greeted::Record, &greeted);
    vyra_testing::PrintSidePort();
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    // Stays up for the other side until the test ends it.
    for(int n = 0; std::chrono::steady_clock::now() < deadline; n++)
    {
        if(greeter && core.GetDHT()->GetRoutingTableSize() > 0)
            SendText(other, "hello " + std::to_string(n));
        if(!greeter && !other)
        {
            osn_greeting greeting;
            {
                std::lock_guard<std::mutex> hold(greeted.lock);
                greeting = greeted.greeting;
                if(!greeted.greeted)
                    greeting.bytes[osn::GREETING_LENGTH_OFFSET] = 0;
            }
            if(greeting.bytes[osn::GREETING_LENGTH_OFFSET] != 0)
            {
                other = osn_contact_add_bygreeting(&greeting);
                CHILD_CHECK(other > 0);
                greeted.added = other;
            }
        }
        else if(!greeter && greeted.SawAgain())
            SendText(other, "reply");
        std::this_thread::sleep_for(std::chrono::milliseconds(SEND_EVERY_MS));
    }
    osn_term();
}

TEST(ContactsOnLoopback, AGreetedUserAddsTheGreeterWhoseEarlierGreetingComesAgainAndTheReplyReachesIt)
{
    testing_support::TempFolder temp;
    auto [greeted, greeter] = vyra_testing::StartPair(SIDES, temp);
    ASSERT_NE(greeter, nullptr) << greeted->ReadUntil("port=");
    EXPECT_NE(greeter->NumberAfter("port="), 0u);
    const std::string again = greeted->ReadUntil("again hello", DEADLINE_MS);
    EXPECT_NE(again.find("again hello"), std::string::npos) << again;
    // The greeted side goes on printing (its replays among it) while the reply is awaited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    while(greeter->Printed().find("got reply\n") == std::string::npos &&
          std::chrono::steady_clock::now() < deadline)
    {
        (void)greeter->ReadOnce(100);
        (void)greeted->ReadOnce(0);
    }
    EXPECT_NE(greeter->Printed().find("got reply\n"), std::string::npos) << greeter->Printed();
}
} // namespace
