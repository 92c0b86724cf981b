// The contact operations' replays between two devices of the datagram fabric: A greets B, who does
// not know A yet; once B adds A from that greeting, B's relay delivers A's greeting again and B's
// pages see it under A's handle, once. Adding by a greeting that fails starts no replay.
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include "qmx_vyra/src/apps/chats/chats_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <vector>

namespace
{
using namespace road_testing;

constexpr osn_contact STRANGERS = -2, STRANGER = -2;

// The node's own relay, with the end of each replay told to the test.
class ObservedRelay final : public osn::ContactRelay
{
public:
    ObservedRelay(jxq::MessageRelayCore& relay, std::latch& done) : _relay(relay), _done(done) {}

    void Replay(int64_t from, int64_t to, const jxq::DhtAddress* swarm) override
    {
        _relay.Replay(from, to, jxq::MrcRecvContext::SOURCE_NEW_SWARM, swarm);
        _done.count_down();
    }
    void StopReplay(const jxq::DhtAddress* swarm) override { _relay.StopReplay(swarm); }
    bool SendSystemMessage(osn_contact, const osn_content&) override { return false; }

private:
    jxq::MessageRelayCore& _relay;
    std::latch& _done;
};

class ContactReplaysOnFabric : public TwoUsersOnFabric
{
protected:
    // A knows B without a mutual tie, so what A sends B is a first contact carrying A's greeting;
    // B knows nobody.
    void SignInAGreetingB()
    {
        b_in_a = SignInWithFriend(a, SEED_A, SEED_B, 0x0002);
        const jxq::MrcRootSecretSeed seed = SeedOf(SEED_B);
        ASSERT_TRUE(b.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
        b.Sessions().SocialViewMasterMode(true);
        net.Run(3000);
    }
    // The greeting block of the first greeting B's chats keep from A.
    jxq::MrcAttachmentGreeting GreetingFromA()
    {
        jxq::MrcAttachmentGreeting greeting = {};
        const osn::ContactAddress address = vyra_testing::TestUser(SEED_A).Address();
        const osn_cdata uid = {32, address.Bytes};
        osn_messages* kept = b.node->GetUserModules().GetChatModules().chats.GetGreetingHistory(&uid);
        EXPECT_TRUE(kept && kept->count == 1);
        if(kept && kept->count > 0 && kept->messages[0]->greeting)
            std::memcpy(&greeting, kept->messages[0]->greeting, kept->messages[0]->greeting[32]);
        for(uint32_t i = 0; kept && i < kept->count; i++)
            osn_free(kept->messages[i]);
        osn_free(kept);
        return greeting;
    }
};

TEST_F(ContactReplaysOnFabric, AddingAPersonFromTheirGreetingDeliversTheGreetingAgainAsTheirs)
{
    SignInAGreetingB();
    ASSERT_NE(Send({b_in_a}, "hello, it is A"), 0u);
    net.Run(2000);
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{STRANGERS, STRANGER, "hello, it is A"}}));
    const jxq::MrcAttachmentGreeting greeting = GreetingFromA();

    std::latch replayed(1);
    ObservedRelay relay(*b.core.GetMessageRelay(), replayed);
    osn::ContactOperations& ops = b.node->GetUserModules().GetContactOperations();
    ops.SetRelay(&relay);
    const osn_contact a_in_b = ops.AddByGreeting(greeting);
    ASSERT_GT(a_in_b, osn::CONTACT_FIRST_DRAWN - 1);
    replayed.wait();
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "hello, it is A"}}))
        << "delivered again once, in A's chat";
    EXPECT_EQ(History(a_in_b), 1u);
    ops.StopReplays();
    ops.SetRelay(nullptr);
}

TEST_F(ContactReplaysOnFabric, AGreetingTheBookRefusesStartsNoReplay)
{
    SignInAGreetingB();
    std::latch never(1);
    ObservedRelay relay(*b.core.GetMessageRelay(), never);
    osn::ContactOperations& ops = b.node->GetUserModules().GetContactOperations();
    ops.SetRelay(&relay);
    const jxq::MrcAttachmentGreeting empty = {};
    EXPECT_LT(ops.AddByGreeting(empty), 0);
    ops.StopReplays();
    EXPECT_FALSE(never.try_wait());
    EXPECT_TRUE(pages.Take().empty());
    ops.SetRelay(nullptr);
}
} // namespace
