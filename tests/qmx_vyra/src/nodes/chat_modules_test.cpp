// The chats app and call session behind the node's handler entries 1 and 4, started and stopped
// by their sign-in steps.
#include "qmx_vyra/src/nodes/chat_modules.h"

#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"
#include "tests/qmx_vyra/src/apps/webrtc/signal_block.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using chats_testing::Build;
using chats_testing::FakeAppNode;
using chats_testing::MessageSpec;

// The hooks do nothing and no media task ever remains, so starting and stopping here exercises
// just the steps that ChatModules adds.
class Steps final : public osn::UserModuleList
{
public:
    void CancelPendingWork() override {}
    void StopDataSync() override {}
    bool MediaTasksRemain() override { return false; }
    void StartDataSync() override {}
    void StartReplay() override {}
    void UpdateLocation() override {}
    void ReleaseStoreKey(uint8_t, const uint8_t*) override {}
    void PauseBeforeRetry(uint32_t) override {}
};

class ChatModulesTest : public ::testing::Test
{
protected:
    // Declared first because modules and peer are both initialised from it.
    FakeAppNode node;
    osn::ChatModules modules{node, node.social};
    Steps steps;
    osn::QuorvelFullNode::MessageHandler table[osn::QuorvelFullNode::APPLICATION_COUNT];
    osn_contact peer = osn_contact(node.AddPerson(2)->Handle);

    // The order of these calls gives the steps their numbers, which the tests use directly: 0
    // chats, 1 discovery, 2 feed, 3 call session.
    ChatModulesTest()
    {
        modules.FillHandlers(table);
        modules.AddChatsStep(steps);
        modules.AddDiscoveryStep(steps);
        modules.AddFeedStep(steps);
        modules.AddCallSessionStep(steps);
    }
    // Picks the entry by the message's app number and hands it the entry's own object, so a
    // message gets to a module only through what FillHandlers wrote. The app must be below
    // APPLICATION_COUNT and its entry filled; entry 0 has no function to call.
    bool Deliver(const osn_message* message)
    {
        const osn::QuorvelFullNode::MessageHandler& entry = table[message->app];
        return entry.call(entry.object, peer, message);
    }
    int64_t Now() const { return node.GetNetworkTime(); }
    // No page at all counts as 0 messages.
    uint32_t History()
    {
        chats_testing::Owned owned;
        const osn_messages* page = owned(modules.chats.GetHistory(peer, LLONG_MAX, 0, 10, false));
        return page ? page->count : 0;
    }
};

TEST_F(ChatModulesTest, TheEntriesReachTheirModulesOnlyWhileTheStepsHaveStartedThem)
{
    EXPECT_EQ(table[0].call, nullptr) << "entry 0 is not ours";
    const std::pair<const char*, osn::StepCheck> names[] = {{"chats", osn::StepCheck::MUST_SUCCEED},
                                                            {"discovery", osn::StepCheck::ANSWER_IGNORED},
                                                            {"feed", osn::StepCheck::MUST_SUCCEED},
                                                            {"call session", osn::StepCheck::ANSWER_IGNORED}};
    // Stops the test on a wrong count, since the loop below indexes both the steps and the four
    // names.
    ASSERT_EQ(steps.GetStepCount(), 4u);
    for(uint32_t i = 0; i < 4; i++)
    {
        EXPECT_EQ(steps.GetStepName(i), names[i].first);
        EXPECT_EQ(steps.GetStepCheck(i), names[i].second);
    }

    MessageSpec spec;
    spec.sender = peer, spec.timestamp = Now();
    const calls_testing::Signal offer(peer, Now(), osne_webrtc_offer, 42, "v=0\nm=audio 9 RTP/AVP 111\n");
    // The handlers are already in the table but no step has run, so both messages are refused. The
    // same two are delivered again after the start, which leaves the steps as the only difference.
    EXPECT_FALSE(Deliver(Build(spec)));
    EXPECT_FALSE(Deliver(&offer));

    const osn::UserStartContext context{"unused", false, 0};
    ASSERT_TRUE(steps.StartStep(0, context));
    (void)steps.StartStep(1, context); // no remote settings here
    ASSERT_TRUE(steps.StartStep(2, context));
    // This step's answer is marked as ignored in sign-in, yet here it has to succeed, or the offer
    // below could not ring.
    ASSERT_TRUE(steps.StartStep(3, context));
    EXPECT_TRUE(modules.feed.IsReady());
    EXPECT_TRUE(Deliver(Build(spec)));
    EXPECT_EQ(History(), 1u);
    EXPECT_TRUE(Deliver(&offer));
    // Shows that the offer arrived at this call session, beyond the handler having answered true.
    EXPECT_EQ(modules.calls.GetState(), osne_webrtc_ringing);

    // A sign-out stops the call session first: the ringing call is gone with it.
    steps.StopStep(3);
    EXPECT_EQ(modules.calls.GetState(), osne_webrtc_idle);
    // A later time and another number, 43 after 42, so the refusal can't be put down to a repeated
    // offer.
    EXPECT_FALSE(Deliver(&calls_testing::Signal(peer, Now() + 1, osne_webrtc_offer, 43, "v=0\nm=audio 9\n")));
    steps.StopStep(2);
    EXPECT_FALSE(modules.feed.IsReady());
    steps.StopStep(1);
    steps.StopStep(0);
    // Makes this a different message from the one already stored, so it is refused because the
    // chats step has stopped.
    spec.timestamp++;
    EXPECT_FALSE(Deliver(Build(spec)));
    // Signed in again, the history is the user's still.
    ASSERT_TRUE(steps.StartStep(0, context));
    // Still 1: the first message outlived the stop, and the one refused meanwhile was not filed.
    EXPECT_EQ(History(), 1u);
}

TEST_F(ChatModulesTest, TheChatsStepFailsWhenTheUserStoreIsClosed)
{
    // The store has to be closed before the step runs, as this is what makes the start fail.
    node.social.GetUserStorage().Term();
    EXPECT_FALSE(steps.StartStep(0, osn::UserStartContext{"unused", false, 0}));
    EXPECT_FALSE(modules.chats.IsInitialised());
}
} // namespace
