// Call signalling between two users with two devices each on the fabric's relay: the relay's echo
// of the user's own signals drives the caller and the answering device, and the other devices learn
// from it that the call is taken elsewhere. Signals made by hand go straight to one device's app.
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"

#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/base/lzma.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"
#include "tests/qmx_vyra/src/apps/webrtc/call_world.h"
#include "tests/qmx_vyra/src/apps/webrtc/signal_block.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
using calls_testing::CallDevice;
using calls_testing::CallWorld;
using calls_testing::Shown;
using calls_testing::Signal;

// Offers Opus as 111 and G.722 as 9, with CRLF line ends. The filter's work shows in what comes
// back: the G722 rtpmap line is gone and the line ends are plain \n, while the 9 in the m= line
// stays.
const std::string AUDIO = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 9\r\na=rtpmap:111 opus/48000/2\r\n"
                          "a=rtpmap:9 G722/8000\r\n";
const std::string ANSWER = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n";
const std::string VIDEO = "v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
                          "m=video 9 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\n";

osn_cstr C(const std::string& s) { return osn_cstr{uint32_t(s.size()), s.data()}; }

// Reads back the description a device holds for its current call: 0 is the offer, 1 the answer.
// GetSPD hands over a copy that the caller must free, so the text moves into a std::string first.
std::string Sdp(osn::WebrtcApp& app, int which)
{
    const osn_cstr copy = app.GetSPD(0, which);
    std::string text(copy.text ? copy.text : "", copy.length);
    osn_free(const_cast<char*>(copy.text));
    return text;
}

// The chat's records, oldest first: sender, action and JSON.
std::vector<Shown> Chat(CallDevice& device, osn_contact chat)
{
    chats_testing::Owned owned;
    const osn_messages* page = owned(device.chats.GetHistory(chat, LLONG_MAX, 0, 50, false));
    std::vector<Shown> records;
    // The page comes newest first, so the walk goes from the last index down to 0 to give the
    // oldest first. The decrement sits in the condition because the index is unsigned: with count
    // 3 the body sees 2, 1, 0, and a null page or a zero count gives no round.
    for(uint32_t i = page ? page->count : 0; i-- > 0;)
    {
        const osn_message& m = *page->messages[i];
        records.push_back(
            {chat, osn_contact(m.sender), uint16_t(m.app), uint16_t(m.action), CallDevice::Text(m)});
    }
    return records;
}

// The signals of the action the device was handed, from whichever sender.
size_t Count(const CallDevice& device, uint16_t action, bool shown_only = false)
{
    size_t n = 0;
    // Seen takes the opposite flag: true asks for the dropped signals as well, so shown_only has
    // to be negated.
    for(const Shown& s : device.Seen(!shown_only))
        n += s.app == osn::WebrtcApp::SCENARIO && s.action == action;
    return n;
}

// Two users with two devices each. The device references are bound into world, so world must stay
// declared before them: members are initialised in order of declaration.
class Calls : public ::testing::Test
{
protected:
    CallWorld world;
    CallDevice& alice = world.Alice(0);
    CallDevice& alice_other = world.Alice(1);
    CallDevice& bob = world.Bob(0);
    CallDevice& bob_other = world.Bob(1);
    const osn_contact to_bob = world.bob_in_alice, to_alice = world.alice_in_bob;

    // Bob's clock, because the hand-made signals go to Bob's device and their times are checked
    // against the time there.
    int64_t Now() { return bob.GetNetworkTime(); }

    // Alice calls Bob; both of Bob's devices ring and Alice's hears it.
    void Ring(const std::string& sdp = AUDIO)
    {
        // A failed ASSERT leaves just this helper, not the test that called it, so later failures
        // in that test may be the result of the one reported here.
        ASSERT_TRUE(alice.calls.Offer(to_bob, C(sdp), 0));
        world.Settle();
        ASSERT_EQ(alice.calls.GetState(), osne_webrtc_peer_ringing);
        ASSERT_EQ(bob.calls.GetState(), osne_webrtc_ringing);
        ASSERT_EQ(bob_other.calls.GetState(), osne_webrtc_ringing);
    }
    void ExpectIdle(std::initializer_list<CallDevice*> devices)
    {
        for(CallDevice* d : devices)
            EXPECT_EQ(d->calls.GetState(), osne_webrtc_idle);
    }
};

// Follows one call through offer, ringing, answer, talk, close and clean on four devices. Each
// Settle lets the relay deliver what was sent; the states checked after it come from signals
// received, the sender's own echo among them.
TEST_F(Calls, ACallRunsThroughEveryStateOnBothSidesAndLeavesARecordInEachChat)
{
    Ring();
    ExpectIdle({&alice_other}); // the caller's other device keeps out of it
    // Two of Bob's devices ring, yet the caller is shown a single online signal.
    EXPECT_EQ(Count(alice, osne_webrtc_online, true), 1u);
    // The offer went out filtered: G.722 is gone.
    EXPECT_EQ(Sdp(bob.calls, 0), "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111 9\na=rtpmap:111 opus/48000/2\n");
    EXPECT_EQ(Sdp(alice.calls, 0), Sdp(bob.calls, 0));

    EXPECT_FALSE(bob.calls.Start(to_alice)); // nothing answered yet
    ASSERT_TRUE(bob.calls.Answer(to_alice, C(ANSWER)));
    EXPECT_FALSE(bob.calls.Answer(to_alice, C(ANSWER))) << "the device rings until its answer comes back";
    world.Settle();
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_answered);
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_answered);
    EXPECT_EQ(Sdp(alice.calls, 1), "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=rtpmap:111 opus/48000/2\n");

    // Start is due on each side separately, once that side is answered. A second Start is refused,
    // and so is Clean while the call has not ended.
    for(CallDevice* d : {&alice, &bob})
    {
        const osn_contact peer = d == &alice ? to_bob : to_alice;
        EXPECT_TRUE(d->calls.Start(peer));
        EXPECT_EQ(d->calls.GetState(), osne_webrtc_talking);
        EXPECT_FALSE(d->calls.Start(peer)) << "already talking";
        EXPECT_FALSE(d->calls.Clean(peer)) << "not ended";
    }
    // Gives the call a length: the record's time is checked below to be at least 1000, which the
    // 1500 run here leaves room for.
    world.net.f.net.Run(1500);
    ASSERT_TRUE(alice.calls.Close(to_bob));
    world.Settle();
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_ended); // from its own close coming back
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_ended);
    EXPECT_TRUE(alice.calls.Clean(to_bob));
    EXPECT_TRUE(bob.calls.Clean(to_alice));
    EXPECT_TRUE(bob_other.calls.Clean(to_alice)) << "cleaning a call taken elsewhere";
    ExpectIdle({&alice, &alice_other, &bob, &bob_other});

    const std::vector<Shown> at_alice = Chat(alice, to_bob), at_bob = Chat(bob, to_alice);
    ASSERT_EQ(at_alice.size(), 1u);
    ASSERT_EQ(at_bob.size(), 1u);
    EXPECT_EQ(at_alice[0].sender, osn::CONTACT_MYSELF); // the caller's record is its own
    EXPECT_EQ(at_bob[0].sender, to_alice);
    for(const Shown& record : {at_alice[0], at_bob[0]})
    {
        EXPECT_EQ(record.app, 1);
        EXPECT_EQ(record.action, osn::WebrtcApp::CALL_RECORD_ACTION);
        simple::json json;
        ASSERT_TRUE(json.parse(record.text)) << record.text;
        int64_t time = -1;
        std::string result;
        EXPECT_TRUE(json.get_kv("result", result) && result == "close") << record.text;
        EXPECT_TRUE(json.get_kv("time", time) && time >= 1000) << record.text;
        // Compared as text, since parsing would not show the order of the keys: result, then time,
        // then video.
        EXPECT_EQ(record.text.rfind("{\"result\":\"close\",\"time\":", 0), 0u) << record.text;
        EXPECT_NE(record.text.find(",\"video\":false}"), std::string::npos) << record.text;
    }
    EXPECT_TRUE(Chat(alice_other, to_bob).empty());
    EXPECT_TRUE(Chat(bob_other, to_alice).empty());
    // A second call can start.
    Ring(VIDEO);
}

// The echo of Bob's answer reaches his second device too, which still rings. It ends there with a
// close that it is shown once, marked answer_by_another, and it writes no record; the call itself
// goes on between the other two.
TEST_F(Calls, AnAnswerOnAnotherDeviceEndsTheRingingOneWithoutARecord)
{
    Ring();
    ASSERT_TRUE(bob.calls.Answer(to_alice, C(ANSWER)));
    world.Settle();
    EXPECT_EQ(bob_other.calls.GetState(), osne_webrtc_ended);
    EXPECT_EQ(Count(bob_other, osne_webrtc_close, true), 1u);
    bool by_another = false;
    for(const Shown& s : bob_other.Seen())
        by_another = by_another || (s.action == osne_webrtc_close &&
                                    s.text.find("\"answer_by_another\":true") != std::string::npos);
    EXPECT_TRUE(by_another);
    EXPECT_TRUE(bob_other.calls.Close(to_alice)) << "nothing to send for a call taken elsewhere";
    EXPECT_TRUE(bob_other.calls.Clean(to_alice));
    EXPECT_TRUE(Chat(bob_other, to_alice).empty());
    // The answering device and the caller carry on; the caller never heard a fail change it.
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_answered);
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_answered);
    // Counted among all the signals handed over, not just the shown ones, because a fail is
    // dropped by the app and would be missing from the shown list.
    EXPECT_GE(Count(alice, osne_webrtc_fail), 1u); // from the device that stepped aside
}

// One Reject ends three devices: the caller gets the signal, and both of Bob's devices get its
// echo. Each of the three then holds one record with the result reject.
TEST_F(Calls, ARejectEndsTheCallerWithItsResultAndTheOtherDeviceRecordsABusyCall)
{
    Ring();
    EXPECT_FALSE(alice.calls.Reject(to_bob)) << "only a ringing device rejects";
    ASSERT_TRUE(bob.calls.Reject(to_alice));
    world.Settle();
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_ended);
    EXPECT_TRUE(alice.calls.Clean(to_bob));
    const std::vector<Shown> at_alice = Chat(alice, to_bob);
    ASSERT_EQ(at_alice.size(), 1u);
    // Nobody talked, so the record has no time key, unlike the one a closed call leaves.
    EXPECT_EQ(at_alice[0].text, R"({"result":"reject","video":false})");
    // Both of Bob's devices end on the reject coming back, and record it too.
    for(CallDevice* d : {&bob, &bob_other})
    {
        EXPECT_EQ(d->calls.GetState(), osne_webrtc_ended);
        EXPECT_TRUE(d->calls.Clean(to_alice));
        const std::vector<Shown> records = Chat(*d, to_alice);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, R"({"result":"reject","video":false})");
    }
}

// A second caller must not disturb the ringing session: her offer is not shown, the states stay as
// they were, and all that remains of it is a busy record in her chat.
TEST_F(Calls, AnOfferDuringACallIsTurnedDownAsBusyAndTheSessionStays)
{
    Ring();
    // Carol, whom Bob knows on both devices, calls him while he rings.
    const osn_contact carol = osn_contact(bob.user.Add(3, 0x0003)->Handle);
    // The handle must be the same on both devices, because the loop below looks up Carol's chat on
    // each of them with this one value.
    ASSERT_EQ(osn_contact(bob_other.user.Add(3, 0x0003)->Handle), carol);
    ASSERT_TRUE(bob.calls.OnMessage(carol, &Signal(carol, Now(), osne_webrtc_offer, 777, AUDIO)) == false);
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_ringing);
    EXPECT_EQ(Sdp(bob.calls, 0).find("G722"), std::string::npos) << "still Alice's offer";
    // The busy reject goes out from a one-shot thread; its echo, of no session either device
    // runs, records a busy call with Carol on both.
    world.Settle();
    for(CallDevice* d : {&bob, &bob_other})
    {
        EXPECT_EQ(d->calls.GetState(), osne_webrtc_ringing);
        const std::vector<Shown> busy = Chat(*d, carol);
        ASSERT_EQ(busy.size(), 1u);
        EXPECT_EQ(busy[0].text, R"({"notify":true,"result":"busy"})");
        // The record names Carol as sender although the reject was Bob's own signal: it stands for
        // her call, not for his reply.
        EXPECT_EQ(busy[0].sender, carol);
    }
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_peer_ringing);
}

// The window is inclusive on both sides: 60000 early or late still rings, 60001 leaves the device
// idle. An accepted offer has to be closed and cleaned before the next round, or that round would
// meet a device in a call.
TEST_F(Calls, ASignalAMinuteOffIsAcceptedAndOneMillisecondMoreIsNot)
{
    struct Case
    {
        int64_t offset;
        bool accepted;
    } cases[] = {{-60001, false}, {60001, false}, {-60000, true}, {60000, true}};
    uint64_t sid = 100;
    for(const Case& c : cases)
    {
        const bool shown = bob.calls.OnMessage(
            to_alice, &Signal(to_alice, Now() + c.offset, osne_webrtc_offer, ++sid, AUDIO));
        EXPECT_EQ(shown, c.accepted) << c.offset;
        EXPECT_EQ(bob.calls.GetState(), c.accepted ? osne_webrtc_ringing : osne_webrtc_idle) << c.offset;
        if(c.accepted) // end it by hand: Alice closes
        {
            // Half the offset keeps the close well inside the window and gives it another time
            // than the offer's, which would be dropped as already seen: an offer at -60000 is
            // closed at -30000.
            EXPECT_TRUE(bob.calls.OnMessage(to_alice,
                                            &Signal(to_alice, Now() + c.offset / 2, osne_webrtc_close, sid)));
            EXPECT_TRUE(bob.calls.Clean(to_alice));
        }
    }
}

// The set of times seen is shared by all contacts of the device, and a signal enters its time
// there even when it is dropped itself.
TEST_F(Calls, ATimeSeenOnceIsDroppedEvenFromAnotherContact)
{
    const osn_contact carol = osn_contact(bob.user.Add(3, 0x0003)->Handle);
    const int64_t t = Now();
    // A fail is dropped, but its time is taken.
    EXPECT_FALSE(bob.calls.OnMessage(carol, &Signal(carol, t, osne_webrtc_fail, 5)));
    EXPECT_FALSE(bob.calls.OnMessage(to_alice, &Signal(to_alice, t, osne_webrtc_offer, 6, AUDIO)));
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_idle);
    // Same contact, sid and description as the refused offer, one millisecond later: what was
    // refused above was the time alone.
    EXPECT_TRUE(bob.calls.OnMessage(to_alice, &Signal(to_alice, t + 1, osne_webrtc_offer, 6, AUDIO)));
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_ringing);
}

TEST_F(Calls, AFailChangesNothingAndACandidateIsAnsweredWithFail)
{
    Ring();
    // The caller's app chose the sid, so it is read from the offer Bob's device was handed. It
    // stays 0 if no offer is found, which the check below catches; with a wrong sid the signals
    // would belong to another session and prove nothing.
    const uint64_t sid = [&]
    {
        simple::json json;
        uint64_t id = 0;
        for(const Shown& s : bob.Seen())
            if(s.action == osne_webrtc_offer && json.parse(s.text))
                (void)json.get_kv("sid", id);
        return id;
    }();
    ASSERT_NE(sid, 0u);
    // This signal and the next take different times, since a repeated one would be dropped before
    // its action counted.
    EXPECT_FALSE(bob.calls.OnMessage(to_alice, &Signal(to_alice, Now() + 1, osne_webrtc_fail, sid)));
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_ringing);
    const size_t fails = Count(alice, osne_webrtc_fail);
    EXPECT_FALSE(bob.calls.OnMessage(
        to_alice, &Signal(to_alice, Now() + 2, osne_webrtc_candidate, sid, "a=candidate:1")));
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_ringing);
    world.Settle();
    // Exactly one more: the candidate was put straight into one device's app, so Bob's other
    // device had nothing to answer.
    EXPECT_EQ(Count(alice, osne_webrtc_fail), fails + 1);
    EXPECT_EQ(alice.calls.GetState(), osne_webrtc_peer_ringing);
}

TEST_F(Calls, AnOversizedOrBrokenDescriptionIsDroppedAndLogged)
{
    const std::string big(osn::WebrtcApp::MAX_SDP_LENGTH + 1, 'a');
    const std::string bound(osn::WebrtcApp::MAX_SDP_LENGTH, 'a');
    // The first text is 7 + MAX_SDP_LENGTH + 1 bytes long, the second 7 + (MAX_SDP_LENGTH - 7),
    // which is the bound itself. Signal leaves empty data unpacked, so the third case has no bytes
    // at all. The last one states a length of 0x40 with two bytes behind it; its explicit size of
    // 6 is needed because the literal contains zero bytes.
    struct Case
    {
        const char* name;
        std::string data;
        bool pack, accepted;
    } cases[] = {{"past the bound", "m=audio" + big, true, false},
                 {"at the bound", "m=audio" + bound.substr(7), true, true},
                 {"no data", "", true, false},
                 {"shorter than its length field", "abc", false, false},
                 {"a length the bytes do not hold", std::string("\x40\0\0\0xy", 6), false, false}};
    // Counted up for each signal, so that none is refused for a time already seen; the description
    // is then the one thing left to judge.
    int64_t t = Now();
    uint64_t sid = 500;
    for(const Case& c : cases)
    {
        // A new capture for each round, so a line logged for an earlier case cannot pass for this
        // one's.
        testing_support::LogCapture log;
        const bool shown =
            bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, osne_webrtc_offer, ++sid, c.data, c.pack));
        EXPECT_EQ(shown, c.accepted) << c.name;
        bool logged = false;
        for(const testing_support::LogLine& line : log.lines)
            logged = logged || line.text == "Unknown Webrtc SPD data";
        EXPECT_EQ(logged, !c.accepted) << c.name;
        if(c.accepted)
        {
            EXPECT_EQ(Sdp(bob.calls, 0).size(), bound.size());
            EXPECT_TRUE(bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, osne_webrtc_close, sid)));
            EXPECT_TRUE(bob.calls.Clean(to_alice));
        }
        EXPECT_EQ(bob.calls.GetState(), osne_webrtc_idle) << c.name;
    }
}

TEST_F(Calls, StrangersAndUnknownSignalsAreDropped)
{
    // Carol never greeted Bob: she cannot call.
    const osn_contact carol = osn_contact(bob.user.Add(3, 0x0002)->Handle);
    // Each signal below gets a fresh time and lies well inside the time window, so a refusal comes
    // from the sender, the JSON, the action or the session.
    int64_t t = Now();
    EXPECT_FALSE(bob.calls.OnMessage(carol, &Signal(carol, ++t, osne_webrtc_offer, 9, AUDIO)));
    EXPECT_FALSE(bob.calls.Offer(carol, C(AUDIO), 0));
    // Not JSON with a sid, an unknown action, and signals of no current session.
    for(const char* text : {"{\"action\":20481}", "{\"sid\":\"9\"}", "sid 9", "{\"sid\":-9}"})
        EXPECT_FALSE(
            bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, osne_webrtc_offer, 9, AUDIO, true, text)))
            << text;
    // Answer and close are known actions, but the device is idle and runs no session 9 for them to
    // act on.
    for(uint16_t action : {uint16_t(0x5008), uint16_t(osne_webrtc_answer), uint16_t(osne_webrtc_close)})
        EXPECT_FALSE(bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, action, 9, AUDIO))) << action;
    EXPECT_EQ(bob.calls.GetState(), osne_webrtc_idle);
    // Stopped, the app drops everything.
    bob.calls.Term();
    EXPECT_FALSE(bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, osne_webrtc_offer, 10, AUDIO)));
    EXPECT_TRUE(bob.calls.Init());
    // Sid 10 again, as in the offer refused while stopped: with the app running once more it is
    // accepted.
    EXPECT_TRUE(bob.calls.OnMessage(to_alice, &Signal(to_alice, ++t, osne_webrtc_offer, 10, AUDIO)));
}
} // namespace
