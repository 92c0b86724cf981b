// A relay message that reaches the node through the push service: its text decoded, its work
// checked, then the receive road and the relay's swarm; the caller's record says where it went.
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "tests/qmx_vyra/src/nodes/published_node.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"
#include "tests/qmx_vyra/support/relay_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace road_testing;
using PushDataOnFabric = TwoUsersOnFabric;

// Hands relay messages as text to the C call for push data and follows where they go. User A seals
// a message, the node of B is published as the one the C calls reach, and Push passes the text in.
// The results are the caller's record, the messages shown to B, and the relay of A after the
// fabric has run. Filled starts the record with 0xEE bytes, so a field that reads zero afterwards
// was cleared by the call.
osn_push_result Filled()
{
    osn_push_result record;
    std::memset(&record, 0xEE, sizeof(record));
    return record;
}

// The argument carries a length and borrows the text, which has to live until the call returns.
bool Push(osn_push_result& record, const std::string& text)
{
    const osn_cstr argument{uint32_t(text.size()), text.data()};
    return osn_message_recv_pushdata(&record, &argument);
}

TEST_F(PushDataOnFabric, APushedMessageIsDeliveredToldInTheRecordAndRelayed)
{
    SignInBoth();
    // Published on B, the receiving side; the guard takes the node back when the test leaves this
    // scope, even after a failed ASSERT.
    vyra_testing::PublishedNode published(*b.node);
    const vyra_testing::RelayMessage message =
        vyra_testing::MakeRelayMessage(SealText(*this, {b_in_a}, "pushed"));
    const int64_t sent = message.Get()->GetEnvelope()->Time.GetMs();
    osn_push_result record = Filled();
    ASSERT_TRUE(Push(record, message.Text()));
    // In a chat between two users the chat and the sender are the same contact, A as B knows it.
    EXPECT_EQ(record.chat, a_in_b);
    EXPECT_EQ(record.sender, a_in_b);
    EXPECT_EQ(record.time, sent);
    // The reserved bytes hold two 16-bit numbers and then four zero bytes; they are copied out to
    // avoid an unaligned read.
    uint16_t kind[2];
    std::memcpy(kind, record.reserved, sizeof(kind));
    EXPECT_EQ(kind[0], 1u);
    EXPECT_EQ(kind[1], ACTION_CHAT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.reserved) + 4, 4), std::string(4, '\0'));
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "pushed"}}));
    net.Run(2000);
    EXPECT_TRUE(a.core.GetMessageRelay()->MessageExists(nullptr, message.Id(), false)) << "relayed to A";
    // The first Take emptied the list, so a second delivery through the relay would show up here.
    EXPECT_TRUE(pages.Take().empty()) << "once";
}

TEST_F(PushDataOnFabric, WhatTheUserCannotReadIsRelayedWithoutARecord)
{
    SignInBoth();
    vyra_testing::PublishedNode published(*b.node);
    // To A's own other device: B holds no key for it.
    const osn_contact myself = osn::CONTACT_MYSELF;
    const vyra_testing::RelayMessage message =
        vyra_testing::MakeRelayMessage(SealText(*this, {myself}, "not B's"));
    osn_push_result record = Filled();
    // False means only that B could not read it; the relay check below shows that the message
    // still travels on.
    EXPECT_FALSE(Push(record, message.Text()));
    EXPECT_EQ(record.time, 0);
    EXPECT_EQ(record.chat, 0);
    EXPECT_TRUE(pages.Take().empty());
    net.Run(2000);
    EXPECT_TRUE(a.core.GetMessageRelay()->MessageExists(nullptr, message.Id(), false));
}

TEST_F(PushDataOnFabric, TextThatIsNoMessageWithItsWorkGoesNowhere)
{
    SignInBoth();
    vyra_testing::PublishedNode published(*b.node);
    const std::string envelope = SealText(*this, {b_in_a}, "refused");
    // The same envelope as in the cut case, but without the proof of work, so the envelope itself
    // is not the reason for the refusal.
    const vyra_testing::RelayMessage lazy = vyra_testing::MakeRelayMessage(envelope, false);
    std::string cut = vyra_testing::MakeRelayMessage(envelope).Text();
    // Eight characters are two whole Base64 groups, so the length stays a multiple of four if it
    // was one before; what is missing is the end of the message.
    cut.resize(cut.size() - 8);
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {{"without its work", lazy.Text()}, {"not Base64", "%%%not base64%%%"}, {"cut short", cut}};
    for(const Case& c : cases)
    {
        osn_push_result record = Filled();
        EXPECT_FALSE(Push(record, c.text)) << c.name;
        EXPECT_EQ(record.time, 0) << c.name;
    }
    EXPECT_TRUE(pages.Take().empty());
    // As long as in the tests where the message does reach A, so its absence means that it was not
    // sent.
    net.Run(2000);
    EXPECT_FALSE(a.core.GetMessageRelay()->MessageExists(nullptr, lazy.Id(), false)) << "nothing relayed";
    EXPECT_FALSE(b.core.GetMessageRelay()->MessageExists(nullptr, lazy.Id(), false));
}
} // namespace
