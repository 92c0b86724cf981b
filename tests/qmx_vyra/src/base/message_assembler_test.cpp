// Messages composed by one user's assembler and read by another's disassembler through the
// relay's real sealing: addressing by kind, the push payload's rules, and the decoded message.
#include "qmx_vyra/src/base/message_assembler.h"

#include "qmx_vyra/src/base/message_disassembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/support/messaging_world.h"

#include <gtest/gtest.h>

namespace
{
using namespace vyra_testing;

// Each user adds the other under the number the other was built with, so both sides mean the same
// person. Handles belong to one user's book: what Alice calls Bob is not what Bob calls Alice. The
// users are declared first because the pointers are filled by calls on them.
struct Pair : ::testing::Test
{
    MessagingUser alice{1}, bob{2};
    const osn::Contact* bob_in_alice = alice.Add(2);
    const osn::Contact* alice_in_bob = bob.Add(1);

    // Bob's disassembler on an envelope: unsealed, the sender settled, the message built.
    const osn_message* Receive(osn::MessageDisassembler& reader, const jxq::MrcEnvelope* envelope,
                               uint64_t id)
    {
        jxq::MrcRecvContext context(id, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        // The reader keeps the message it has built and hands it out again, so without clearing, a
        // second envelope could be answered with the first one's message.
        reader.Clear();
        // The order is fixed: the control step works on what unsealing produced, and the message
        // is built only after both succeed. A null envelope, as from a refused Compose, ends here
        // as a null message.
        if(!envelope || !reader.Unseal(envelope, context) || !reader.HandleControlMessage(context))
            return nullptr;
        return reader.GetOsnMessage(context);
    }
};

TEST_F(Pair, TextReachesThePeerAsItsDecodedMessage)
{
    osn::MessageAssembler writer(alice);
    const osn::SmartContent text(rt::String_Ref("hello bob"));
    const jxq::MrcEnvelope* envelope = writer.Compose(bob_in_alice->Handle, 1, 4098, 0, &text.Get(), 0);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->GetType(), jxq::MRC_ENVELOPE_RECIPIENT_LIST);

    // Bob's clock is set apart from the envelope's time to tell two stamps apart: the message
    // keeps the envelope's time, while the contact's last-sent time is taken from the reader's
    // network time.
    bob.social.network_time = 2'000'000'000'000;
    osn::MessageDisassembler reader(bob);
    const osn_message* message = Receive(reader, envelope, 0x1122334455667788);
    ASSERT_NE(message, nullptr);
    // The sender is given as Bob's own handle for Alice, not as a handle from her book.
    EXPECT_EQ(osn_contact(message->sender), osn_contact(alice_in_bob->Handle));
    // Only the low 32 bits of the id are kept: 0x1122334455667788 becomes 0x55667788.
    EXPECT_EQ(uint32_t(message->msg_crc), 0x55667788u);
    EXPECT_EQ(int(message->app), 1);
    EXPECT_EQ(int(message->action), 4098);
    EXPECT_EQ(int64_t(message->timestamp), envelope->Time.GetMs());
    EXPECT_EQ(int(message->content.kind), 13);
    // The text is compared by its stated length, so the check does not rely on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->content.Payload()), message->content.length),
              "hello bob");
    EXPECT_EQ(static_cast<const void*>(message->offloads), nullptr);
    // The two hash counts are reserved even without hashes; the message is built once.
    EXPECT_EQ(reader.GetOsnMessage(jxq::MrcRecvContext(1, jxq::MrcRecvContext::SOURCE_PEER, nullptr)),
              message);
    EXPECT_EQ(alice_in_bob->GetLastSent(), 2'000'000'000'000);
}

TEST_F(Pair, OwnMessageIsFromTheUserAndMarksItsRecipients)
{
    const osn::Contact* carol = alice.Add(3);
    const osn_contact both[] = {bob_in_alice->Handle, carol->Handle};
    const osn::SmartContent text(rt::String_Ref("to both"));
    osn::MessageAssembler writer(alice);
    const jxq::MrcEnvelope* envelope = writer.Compose(both, 2, 1, 4098, 0, &text.Get(), 0);
    // The time changes between composing and reading, so a last-sent time of 1'500'000'000'000 can
    // only have been set by the reading side.
    alice.social.network_time = 1'500'000'000'000;
    osn::MessageDisassembler reader(alice);
    const osn_message* message = Receive(reader, envelope, 11);
    ASSERT_NE(message, nullptr);
    // Sender 0 stands for the user. There is no other sender to stamp, so the last-sent time goes
    // to the listed recipients instead.
    EXPECT_EQ(osn_contact(message->sender), 0);
    EXPECT_EQ(bob_in_alice->GetLastSent(), 1'500'000'000'000);
    EXPECT_EQ(carol->GetLastSent(), 1'500'000'000'000);
}

TEST_F(Pair, EnvelopeWithoutContentIsKindZero)
{
    // It carries the push payload's device data, as the relay seals no envelope without records.
    osn::MessageAssembler writer(alice);
    osn::MessageDisassembler reader(bob);
    const osn_message* message =
        Receive(reader, writer.Compose(bob_in_alice->Handle, 4, 7, 0, nullptr, 0), 5);
    ASSERT_NE(message, nullptr);
    // A null content still gives a message, with kind and length 0 and with the app it was
    // composed for.
    EXPECT_EQ(int(message->content.kind), 0);
    EXPECT_EQ(uint32_t(message->content.length), 0u);
    EXPECT_EQ(int(message->app), 4);
}

TEST_F(Pair, MediaOffloadsBecomeTheHashList)
{
    osn::MessageAssembler writer(alice);
    for(uint8_t i = 0; i < 3; i++)
    {
        jxq::MrcMediaOffload offload = {};
        // Each hash has its own fill byte, 0xA0 to 0xA2, so a swapped order would show in the
        // check below.
        std::memset(offload.gdp_hash.Bytes, 0xA0 + i, 32);
        offload.size = 32;
        jxq::HashValue key;
        std::memset(key.Bytes, i, 32);
        // The return value is the entry's index, 0, 1 and 2 here. The entries wait in the writer
        // and go out with the next Compose.
        ASSERT_EQ(writer.AddMediaOffloaded(offload, key), i);
    }
    const osn::SmartContent text(rt::String_Ref("three pictures"));
    osn::MessageDisassembler reader(bob);
    const osn_message* message =
        Receive(reader, writer.Compose(bob_in_alice->Handle, 1, 4098, 0, &text.Get(), 0), 3);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(static_cast<const void*>(message->offloads), nullptr);
    EXPECT_EQ(int(message->offloads->total), 3);
    EXPECT_EQ(int(message->offloads->first), 3);
    for(int i = 0; i < 3; i++)
        EXPECT_EQ(message->offloads->Hashes()[i].bytes[31], 0xA0 + i);
    // Right after the content, in one block.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(message->offloads), message->content.Payload() + 14);
}

TEST_F(Pair, RefusedControlStopsTheEnvelope)
{
    osn::MessageAssembler writer(alice);
    const jxq::MrcEnvelope* envelope = writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, 0);
    osn::MessageDisassembler reader(bob);
    jxq::MrcRecvContext context(9, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
    // The steps are called one by one here, not through Receive, because Receive would give null
    // for a failure in either of them.
    ASSERT_TRUE(reader.Unseal(envelope, context));
    bob.control_answer = false;
    EXPECT_FALSE(reader.HandleControlMessage(context));
    // After clearing there is no unsealed envelope to build from, so the answer is null and not an
    // old message.
    reader.Clear();
    EXPECT_EQ(reader.GetOsnMessage(context), nullptr);
}

TEST_F(Pair, RecipientsThatComposeNothing)
{
    osn::MessageAssembler writer(alice);
    // One recipient that cannot be addressed refuses the whole list: Bob is valid in both lists,
    // yet he is not sent to alone. Contact 4242 was never added to Alice's book.
    const osn_contact partner_among_others[] = {bob_in_alice->Handle, 15};
    const osn_contact unknown_among_others[] = {bob_in_alice->Handle, 4242};
    EXPECT_EQ(writer.Compose(15, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(writer.Compose(partner_among_others, 2, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(writer.Compose(unknown_among_others, 2, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(writer.Compose(-5, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(writer.Compose(4242, 1, 4098, 0, nullptr, 0), nullptr);
    // A content over the relay's limit.
    const std::string big(4001, 'x');
    const osn::SmartContent too_big(big.data(), uint32_t(big.size()));
    EXPECT_EQ(writer.Compose(bob_in_alice->Handle, 1, 4098, 0, &too_big.Get(), 0), nullptr);

    const osn::SmartContent post(rt::String_Ref("to my followers"));
    const jxq::MrcEnvelope* followers = writer.Compose(osn::CONTACT_ANONYMOUS_ANCHOR, 3, 4098, 0, &post.Get(),
                                                       jxq::MRC_PAYLOAD_OBSERVATORY_ALWAYS);
    ASSERT_NE(followers, nullptr);
    EXPECT_EQ(followers->GetType(), jxq::MRC_ENVELOPE_BROADCAST);
    // The flag passed above asks for the payload, so the zero comes from the kind of envelope and
    // not from a missing request.
    EXPECT_EQ(alice.push.sealed, 0); // a broadcast carries no push payload
}

TEST_F(Pair, DeviceDataOncePerTwentyHours)
{
    osn::MessageAssembler writer(alice);
    alice.device_configuration = osn::DEVICE_DATA_SECOND_FLAG;
    ASSERT_NE(writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(alice.push.device_data, 1);
    EXPECT_TRUE(alice.push.second_flag);
    // The time of sending is stored in the book, and the next sends are measured against it.
    EXPECT_EQ(alice.book.GetLastObservatorySent(), alice.social.network_time.load());

    // Exactly one interval later is still too early, and a single unit more makes the data due:
    // the elapsed time must be greater than the interval, not equal to it. The counter is not
    // reset in this test, so it runs 1, 1, 2, 3.
    alice.social.network_time += osn::MessageAssembler::DEVICE_DATA_INTERVAL;
    ASSERT_NE(writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(alice.push.device_data, 1);
    alice.social.network_time += 1;
    ASSERT_NE(writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(alice.push.device_data, 2);
    // A stored time of 0 makes the data due at once, although it has just been sent.
    ASSERT_TRUE(alice.book.SetLastObservatorySent(0));
    ASSERT_NE(writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, 0), nullptr);
    EXPECT_EQ(alice.push.device_data, 3);
    // Without bit 0 of the configuration no recipient is pushed.
    EXPECT_TRUE(alice.push.pushed.empty());
}

TEST_F(Pair, PushDataForRecipientsThatKeepTheUser)
{
    const osn::Contact* carol = alice.Add(3, 0x0001);
    const osn::Contact* dave = alice.Add(4, 0x0004);
    const osn::Contact* erin = alice.Add(5, 0x0100); // neither bit 0 nor bit 2
    const osn_contact all[] = {carol->Handle, dave->Handle, erin->Handle, bob_in_alice->Handle};
    osn::MessageAssembler writer(alice);
    const osn::SmartContent text(rt::String_Ref("hi all"));
    ASSERT_NE(writer.Compose(all, 4, 1, 4098, 0, &text.Get(), jxq::MRC_PAYLOAD_OBSERVATORY_ALWAYS), nullptr);
    // Bit 0 or bit 2 of the relationship is enough: 0x0001 and 0x0004 pass, while 0x0100 has
    // neither and drops out. The pushed contacts keep the order of the list.
    EXPECT_EQ(alice.push.pushed, (std::vector<osn_contact>{carol->Handle, dave->Handle}));
    // A list is no small-envelope send: without 0x8 nothing is attached.
    alice.push = {};
    ASSERT_NE(writer.Compose(all, 4, 1, 4098, 0, &text.Get(), 0), nullptr);
    EXPECT_EQ(alice.push.sealed, 0);
}

TEST_F(Pair, GroupMembersArePushedOnlyWhenMentioned)
{
    const osn::Contact* carol = alice.Add(3, 0x0001);
    const osn::Contact* dave = alice.Add(4, 0x0004);
    // Bob keeps no relationship bit that asks for pushes.
    const osn::Contact* group = alice.AddGroup(40, {2, 3, 4});
    osn::MessageAssembler writer(alice);
    // A member is mentioned by the first four raw bytes of the address. The length is given
    // explicitly because such bytes may include a zero.
    const std::string dave_mark(reinterpret_cast<const char*>(dave->Address), 4);
    struct Case
    {
        std::string text;
        // "@all" reaches Carol and Dave but not Bob, so a mention does not replace the
        // relationship bit; both are needed.
        std::vector<osn_contact> pushed;
    } cases[] = {
        {"nobody in particular", {}},
        {"hey @all", {osn_contact(carol->Handle), osn_contact(dave->Handle)}},
        {"look " + dave_mark, {osn_contact(dave->Handle)}},
    };
    for(const Case& c : cases)
    {
        alice.push = {};
        // Built from pointer and size, so that a zero byte inside the mark does not cut the text
        // short.
        const osn::SmartContent text(rt::String_Ref(c.text.data(), c.text.size()));
        const jxq::MrcEnvelope* envelope = writer.Compose(group->Handle, 1, 4098, 0, &text.Get(), 0);
        ASSERT_NE(envelope, nullptr) << c.text;
        EXPECT_EQ(alice.push.pushed, c.pushed) << c.text;
    }
}

TEST_F(Pair, CommunityCastForAnnouncementsSilenceAndYoungSwarms)
{
    const osn::Contact* community = alice.AddCommunity(60);
    const osn::SmartContent text(rt::String_Ref("to the community"));
    // Each later row changes one thing from the first, so each of the three conditions is shown to
    // be enough by itself to turn the community envelope into a broadcast.
    struct Case
    {
        const char* name;
        uint16_t action;
        bool silent, mature;
        uint32_t type;
    } cases[] = {
        {"busy and mature", 4098, false, true, jxq::MRC_ENVELOPE_COMMUNITY},
        {"action 4099 even when busy and mature", 4099, false, true, jxq::MRC_ENVELOPE_BROADCAST},
        {"silent", 4098, true, true, jxq::MRC_ENVELOPE_BROADCAST},
        {"swarm not mature", 4098, false, false, jxq::MRC_ENVELOPE_BROADCAST},
    };
    osn::MessageAssembler writer(alice);
    for(const Case& c : cases)
    {
        // Both switches are set for every row, as Alice is shared and would otherwise keep the
        // state of the row before.
        alice.silent = c.silent, alice.mature = c.mature;
        alice.push = {};
        const jxq::MrcEnvelope* envelope = writer.Compose(community->Handle, 2, c.action, 0, &text.Get(),
                                                          jxq::MRC_PAYLOAD_OBSERVATORY_ALWAYS);
        ASSERT_NE(envelope, nullptr) << c.name;
        EXPECT_EQ(envelope->GetType(), c.type) << c.name;
        // Casts carry no push payload.
        EXPECT_EQ(alice.push.sealed, c.type == jxq::MRC_ENVELOPE_BROADCAST ? 0 : 1) << c.name;
    }
}

TEST_F(Pair, SmallEnvelopeEdge)
{
    // One recipient in the list and more added: the envelope grows 62 bytes a recipient, and the
    // push payload rides along only while it is at most 879 bytes.
    std::vector<const osn::Contact*> more;
    // Fourteen more contacts, so the loop below covers lists of 1 to 15 recipients. At 62 bytes
    // each they add up to 868 bytes, enough to cross the edge.
    for(uint8_t seed = 10; seed < 24; seed++)
        more.push_back(alice.Add(seed, 0x0001));
    osn::MessageAssembler writer(alice);
    std::vector<uint32_t> with, without; // envelope sizes before the payload
    for(unsigned int extra = 0; extra <= more.size(); extra++)
    {
        alice.push = {};
        const jxq::MrcEnvelope* envelope =
            writer.Compose(bob_in_alice->Handle, 1, 4098, 0, nullptr, more.data(), extra, 0);
        ASSERT_NE(envelope, nullptr) << extra;
        // When a payload was sealed, its 18 bytes are taken off, so that both lists hold sizes on
        // the same basis.
        const uint32_t before = writer.GetEnvelopeSize() - (alice.push.sealed ? 16 + 2 : 0);
        (alice.push.sealed ? with : without).push_back(before);
    }
    // Both sides of the edge must have been seen; back() and front() on an empty list would be
    // undefined.
    ASSERT_FALSE(with.empty());
    ASSERT_FALSE(without.empty());
    // The sizes are stored in order of growing recipient count, so this is the last envelope that
    // still got a payload. The bound is 879 + 62 = 941, one recipient's step above the limit.
    EXPECT_LE(with.back(), 879u + 62);
    EXPECT_GT(without.front(), with.back());
}
} // namespace
