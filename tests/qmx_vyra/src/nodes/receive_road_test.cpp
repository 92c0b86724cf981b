// The node's receive road between two devices of the datagram fabric whose users, A and B, are
// each other's contacts: what A seals to B reaches B's chats app and B's pages under A's handle,
// once, whatever the links duplicate, and only once B's sign-in has finished.
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace road_testing;
using ReceiveRoadOnFabric = TwoUsersOnFabric;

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

namespace
{
TEST_F(ReceiveRoadOnFabric, BeforeBsSignInHasFinishedNothingIsDelivered)
{
    b_in_a = SignInWithFriend(a, SEED_A, SEED_B, FRIENDS);
    net.Run(3000);
    ASSERT_NE(Send({b_in_a}, "too early"), 0u);
    net.Run(2000);
    EXPECT_FALSE(b.node->IsReady());
    a_in_b = SignInWithFriend(b, SEED_B, SEED_A, FRIENDS);
    b.Sessions().SocialViewMasterMode(true);
    net.Run(1000);
    EXPECT_TRUE(pages.Take().empty()) << "the relay kept it; only a replay brings it";
    EXPECT_EQ(History(a_in_b), 0u);
}

TEST_F(ReceiveRoadOnFabric, CallSignallingThatAReplayBringsBackIsDroppedWhileALiveOneIsKept)
{
    SignInBoth();
    Pages calls;
    b.node->SetMessageHandler(4, calls.AsHandler());
    const std::string envelope = SealText(*this, {b_in_a}, "offer", 4, 0x10);
    struct Case
    {
        jxq::MrcRecvContext::SourceType source;
        size_t seen;
    } cases[] = {{jxq::MrcRecvContext::SOURCE_SIGN_IN, 0},
                 {jxq::MrcRecvContext::SOURCE_NEW_SWARM, 0},
                 {jxq::MrcRecvContext::SOURCE_PEER, 1},
                 {jxq::MrcRecvContext::SOURCE_CLOUD, 1}};
    for(const Case& c : cases)
    {
        EXPECT_TRUE(Play(b, envelope, c.source));
        EXPECT_EQ(calls.Take().size(), c.seen) << c.source;
        EXPECT_EQ(pages.Take().size(), c.seen) << c.source;
    }
    // A chat message replayed after the sign-in is kept.
    EXPECT_TRUE(Play(b, SealText(*this, {b_in_a}, "replayed"), jxq::MrcRecvContext::SOURCE_SIGN_IN));
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "replayed"}}));
}

TEST_F(ReceiveRoadOnFabric, AHiddenSendersChatArrivesWithoutContentAndItsSystemMessagesNotAtAll)
{
    SignInBoth();
    // Handlers that take whatever reaches them: the chats app itself files nothing empty.
    Pages system, chats;
    b.node->SetMessageHandler(0, system.AsHandler());
    b.node->SetMessageHandler(1, chats.AsHandler());
    osn::AddressBytes address;
    std::memcpy(address.data(), vyra_testing::TestUser(SEED_A).Address().Bytes, address.size());
    ASSERT_TRUE(b.node->GetUserModules().GetPreferences().BlockControl_Block(address, address, 0));

    EXPECT_TRUE(Play(b, SealText(*this, {b_in_a}, "hidden words")));
    EXPECT_EQ(chats.Take(), (std::vector<Seen>{{a_in_b, a_in_b, ""}})) << "the conversation still counts it";
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, ""}}));
    EXPECT_TRUE(Play(b, SealText(*this, {b_in_a}, "system", 0, 0)));
    EXPECT_TRUE(system.Take().empty());
    EXPECT_TRUE(pages.Take().empty());
}

TEST_F(ReceiveRoadOnFabric, APersonWhoseRelationshipBitsAreAllClearIsRefused)
{
    b_in_a = SignInWithFriend(a, SEED_A, SEED_B, FRIENDS);
    a_in_b = SignInWithFriend(b, SEED_B, SEED_A, 0x0000);
    b.Sessions().SocialViewMasterMode(true);
    EXPECT_FALSE(Play(b, SealText(*this, {b_in_a}, "anyone there?")));
    EXPECT_TRUE(pages.Take().empty());
    EXPECT_EQ(History(a_in_b), 0u);
}

TEST_F(ReceiveRoadOnFabric, TheGatedActionsPassOnlyWithTheirSocialFlag)
{
    SignInBoth();
    Pages chats;
    b.node->SetMessageHandler(1, chats.AsHandler());
    const uint16_t flags[] = {0x08, 0x10, 0x20};
    for(uint16_t action = 0x2003; action <= 0x2005; action++)
    {
        const std::string envelope = SealText(*this, {b_in_a}, "gated", 1, action);
        b.node->SetUserSocialFlag(uint16_t(0xFFFF & ~flags[action - 0x2003]));
        EXPECT_FALSE(Play(b, envelope)) << action;
        EXPECT_TRUE(chats.Take().empty()) << action;
        b.node->SetUserSocialFlag(flags[action - 0x2003]);
        EXPECT_TRUE(Play(b, envelope)) << action;
        EXPECT_EQ(chats.Take().size(), 1u) << action;
    }
}

// What the user's other device sent to a list comes back to this one once under each recipient.
TEST_F(ReceiveRoadOnFabric, ACopyFromTheUsersOtherDeviceGoesUnderEachRecipientOnce)
{
    SignInBoth();
    const osn_contact c_in_a = Befriend(a, 0x43, FRIENDS);
    a.Sessions().SocialViewMasterMode(true);
    EXPECT_TRUE(Play(a, SealText(*this, {b_in_a, c_in_a}, "to both")));
    std::vector<Seen> seen = a_pages.Take();
    std::sort(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) { return x.chat < y.chat; });
    std::vector<Seen> expected = {{b_in_a, 0, "to both"}, {c_in_a, 0, "to both"}};
    std::sort(expected.begin(), expected.end(), [](const Seen& x, const Seen& y) { return x.chat < y.chat; });
    EXPECT_EQ(seen, expected);
}

// A contact asks which devices serve a file: the answer goes back only to a contact the file's
// list allows, and only for a request of the last 10 minutes.
TEST_F(ReceiveRoadOnFabric, AFileSourceRequestIsAnsweredOnlyToAnAllowedContactWithinTenMinutes)
{
    SignInBoth();
    ServingTunnels tunnels;
    std::memset(tunnels.hash, 0x5A, sizeof(tunnels.hash));
    tunnels.allowed = a_in_b;
    b.node->SetPeerTunnels(&tunnels);
    Pages answers;
    a.node->SetMessageHandler(0, answers.AsHandler());
    const osn::SmartContent hash(tunnels.hash, sizeof(tunnels.hash));
    uint8_t other[32];
    std::memset(other, 0x11, sizeof(other));
    const osn::SmartContent unknown(other, sizeof(other));
    struct Case
    {
        const char* name;
        const osn_content& content;
        int64_t age_ms;
        size_t answered;
    } cases[] = {{"served and allowed", hash.Get(), 0, 1},
                 {"nine minutes old", hash.Get(), 540'000, 1},
                 {"eleven minutes old", hash.Get(), 660'000, 0},
                 {"a file not served", unknown.Get(), 0, 0}};
    for(const Case& c : cases)
    {
        const uint64_t time = uint64_t(a.node->GetNetworkTime() - c.age_ms);
        ASSERT_NE(Broadcast(Seal({b_in_a}, c.content, 0, 1, time)), 0u) << c.name;
        net.Run(2000);
        const std::vector<Seen> seen = FromOthers(answers.Take());
        ASSERT_EQ(seen.size(), c.answered) << c.name;
        if(c.answered)
        {
            EXPECT_EQ(seen[0].chat, b_in_a) << c.name;
            EXPECT_EQ(seen[0].text, std::string(32, '\x5A')) << c.name;
        }
    }
    tunnels.allowed = 0;
    ASSERT_NE(Broadcast(Seal({b_in_a}, hash.Get(), 0, 1)), 0u);
    net.Run(2000);
    EXPECT_TRUE(FromOthers(answers.Take()).empty()) << "a contact the list does not hold";
    b.node->SetPeerTunnels(nullptr);
}
} // namespace

namespace
{
// A file-source request that says how its sender's device is reached opens the way back to it
// only when it will be answered; the tunnels hear of the device either way.
TEST_F(ReceiveRoadOnFabric, ARequestOpensTheNatTowardsItsSenderOnlyWhenItWillBeAnswered)
{
    SignInBoth();
    ServingTunnels tunnels;
    std::memset(tunnels.hash, 0x5A, sizeof(tunnels.hash));
    tunnels.allowed = a_in_b;
    b.node->SetPeerTunnels(&tunnels);
    std::atomic<int> punches{0};
    net.tap = [&](const fabric::Host& from, const fabric::Host&, const uint8_t*, uint32_t len)
    { punches += from.Address4() == "10.0.0.2" && len == 100; };
    const osn::SmartContent hash(tunnels.hash, sizeof(tunnels.hash));
    uint8_t other[32];
    std::memset(other, 0x11, sizeof(other));
    const osn::SmartContent unknown(other, sizeof(other));

    ASSERT_NE(Broadcast(Seal({b_in_a}, unknown.Get(), 0, 1, 0, jxq::MRC_PAYLOAD_ACCESS_POINTS)), 0u);
    net.Run(2000);
    EXPECT_EQ(punches.load(), 0) << "a file not served";
    EXPECT_EQ(tunnels.observed, 1);
    ASSERT_NE(Broadcast(Seal({b_in_a}, hash.Get(), 0, 1, 0, jxq::MRC_PAYLOAD_ACCESS_POINTS)), 0u);
    net.Run(2000);
    EXPECT_GT(punches.load(), 0);
    EXPECT_EQ(tunnels.observed, 2);
    net.tap = nullptr;
    b.node->SetPeerTunnels(nullptr);
}
} // namespace

namespace
{
// A stranger's first message carries the sender's greeting: it goes under -2, to the pages too
// whatever view is open.
TEST_F(ReceiveRoadOnFabric, AStrangersFirstContactArrivesUnderMinusTwoWhateverTheView)
{
    const uint16_t written_to_only = 0x0002; // not yet written back: a first contact
    b_in_a = SignInWithFriend(a, SEED_A, SEED_B, written_to_only);
    const jxq::MrcRootSecretSeed seed = SeedOf(SEED_B);
    ASSERT_TRUE(b.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_FALSE(b.Sessions().IsMasterMode());
    Pages chats;
    b.node->SetMessageHandler(1, chats.AsHandler());
    EXPECT_TRUE(Play(b, SealText(*this, {b_in_a}, "hello, stranger here")));
    const std::vector<Seen> expected = {{-2, -2, "hello, stranger here"}};
    EXPECT_EQ(chats.Take(), expected);
    EXPECT_EQ(pages.Take(), expected);
}

// The user's other device wrote to a group: this device files it once, under the group.
TEST_F(ReceiveRoadOnFabric, AGroupsCopyFromTheUsersOtherDeviceArrivesOnceUnderTheGroup)
{
    SignInBoth();
    const osn_contact group =
        osn_contact(a.node->GetContacts()
                        ._InsertContact(vyra_testing::MakeGroup(*a.node, 0x47, {SEED_A, SEED_B}))
                        ->Handle);
    a.node->UpdateContactPoints(true);
    a.Sessions().SocialViewMasterMode(true);
    EXPECT_TRUE(Play(a, SealText(*this, {group}, "to the group")));
    EXPECT_EQ(a_pages.Take(), (std::vector<Seen>{{group, 0, "to the group"}}));
}

// A cast to the user's followers from the other device goes to the modules under every user
// contact of every view; with no view open the pages hear nothing of it.
TEST_F(ReceiveRoadOnFabric, AnOwnCastReachesTheModulesUnderEveryContactAndThePagesOnlyWithAViewOpen)
{
    SignInBoth();
    const osn_contact c_in_a = Befriend(a, 0x43, FRIENDS);
    a.node->GetContacts().SetMyProfile(rt::String_Ref(R"({"flag":1})")); // the user publishes
    a.node->UpdateContactPoints(true);
    Pages chats;
    a.node->SetMessageHandler(1, chats.AsHandler());
    const osn_contact followers = osn::CONTACT_ANONYMOUS_ANCHOR;
    const std::string cast = SealText(*this, {followers}, "to my followers");
    const auto by_chat = [](std::vector<Seen> seen)
    {
        std::sort(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) { return x.chat < y.chat; });
        return seen;
    };
    const std::vector<Seen> everyone =
        by_chat({{b_in_a, 0, "to my followers"}, {c_in_a, 0, "to my followers"}});
    EXPECT_TRUE(Play(a, cast));
    EXPECT_EQ(by_chat(chats.Take()), everyone);
    EXPECT_EQ(by_chat(a_pages.Take()), everyone) << "the view open since the sign-in holds both";
    a.Sessions().SocialViewClose();
    EXPECT_TRUE(Play(a, cast));
    EXPECT_EQ(by_chat(chats.Take()), everyone);
    EXPECT_TRUE(a_pages.Take().empty());
}
} // namespace
