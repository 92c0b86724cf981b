// The relay's local API and console on two LAN cores started with local services: sign-in and
// users, every action's arguments and error codes, push selectors, pooled replies, the media
// state and loads (now, deferred, and timed out), texts and media reaching the other core, which
// unseals them, and the console words.
#include "qmx_net/src/mrc/mrc.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/api/api_fixture.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
using jxq::MessageRelayCore;

// 28-byte seeds as 56 hexadecimal digits.
const std::string SEED_A = std::string(54, 'a') + "00", SEED_B = std::string(54, 'b') + "00";
// Both nodes start with this same mask. The tests go through the core's relay, its local API and
// its console, so those have to be among the services started.
constexpr uint32_t MASK =
    jxq::NETSVC_LSM | jxq::NETSVC_GDP | jxq::NETSVC_MRC | jxq::NETSVC_API | jxq::NETSVC_CON;

// The message is pasted in as it stands, so a caller expecting quotes inside it must pass them
// already escaped. Replies are compared as whole strings, which makes key order and spacing part
// of what is tested.
std::string Error(const std::string& rsp, int code, const std::string& message)
{
    return R"({"rsp":")" + rsp + R"(","err":)" + std::to_string(code) + R"(,"ret":")" + message + R"("})";
}

// Two cores on one simulated network, both joined to the same swarm. Requests enter through a
// responder built by hand, replies arrive through the sink set in SetUp and pile up in the node,
// and tests move time forward with net.Run, so whatever travels between the cores shows up after
// such a call.
class RelayApi : public testing::Test
{
protected:
    // The core pointer is filled in by SetUp and the node does not delete it. The storage factory
    // belongs to the node and is given back with Release in TearDown.
    struct Node
    {
        api_test::FakeConsole console;
        jxq::NetworkServiceCore* core = nullptr;
        jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
        // Grows in order of arrival and is not cleared, so helpers and tests remember its size and
        // look at what came after.
        std::vector<std::string> replies;
        MessageRelayCore& Relay() { return *core->GetMessageRelay(); }
    };
    // Declared before net, so they are destroyed after it: the console pointers and the sinks'
    // node pointers handed to the cores stay valid for as long as net lives.
    Node a, b;
    fabric::Fabric net{61};
    // One address for both nodes, built by a lambda called on the spot so that the member can be
    // const.
    const jxq::DhtAddress swarm = []
    {
        jxq::DhtAddress s;
        std::memset(s.Bytes, 0x33, sizeof(s.Bytes));
        return s;
    }();

    void SetUp() override
    {
        uint32_t i = 0;
        for(Node* n : {&a, &b})
        {
            n->core = &net.AddCore(net.AddHost({"10.0.0." + std::to_string(++i) + "/24"}), &n->console);
            ASSERT_TRUE(n->core->Start("relay", 7000, {}, MASK));
            // The sink copies the text into a string of its own, because a String_Ref is a view
            // that need not outlive the call.
            n->core->GetLocalApi()->SetReplySink([n](const rt::String_Ref& r)
                                                 { n->replies.emplace_back(r.Begin(), r.GetLength()); });
        }
        // Both cores are started and given time on the network before either joins the swarm and
        // sets up its relay.
        net.Run(3000);
        for(Node* n : {&a, &b})
            ASSERT_TRUE(n->Relay().Init(n->core->_GetSwarmBroadcast()->_Join(swarm, nullptr, 6, "relay"),
                                        n->factory, false));
    }
    void TearDown() override
    {
        // Both cores stop before either factory is released, since each relay was handed its
        // node's factory in Init and may use it until its core has stopped.
        for(Node* n : {&a, &b})
            n->core->Stop();
        for(Node* n : {&a, &b})
            n->factory->Release();
    }
    // Every reply the request got while it ran.
    std::vector<std::string> Replies(Node& n, const std::string& name, const std::string& arguments = {})
    {
        // Remembers a count and not an iterator, because the sink's emplace_back can reallocate
        // the vector during the call.
        const size_t before = n.replies.size();
        // The request's name travels in the responder and its arguments go to the invoke call. An
        // answer that arrives after the call returns is not in the result; the media tests rely on
        // this to see that a load was deferred.
        jxq::LocalApiResponder responder(n.core->GetLocalApi(), {rt::String_Ref(), rt::String_Ref(name)});
        n.core->GetLocalApi()->_OnApiInvoke(&responder, rt::String_Ref(arguments));
        return std::vector<std::string>(n.replies.begin() + ptrdiff_t(before), n.replies.end());
    }
    std::string Invoke(Node& n, const std::string& name, const std::string& arguments = {})
    {
        // For an action that answers with a series this is the closing reply; an empty string
        // means that nothing was answered during the call.
        const auto got = Replies(n, name, arguments);
        return got.empty() ? std::string() : got.back();
    }
    // Signs the node in with the seed; its public key.
    std::string SignIn(Node& n, const std::string& seed)
    {
        const std::string reply =
            Invoke(n, "social.signin", R"({"seed":")" + seed + R"(","profile":{"name":"N"}})");
        // The marker is 6 characters long, so the key starts at at + 6 and runs for 52 characters.
        // A failed sign-in has no marker and gives an empty string.
        const size_t at = reply.find(R"("pk":")");
        return at == std::string::npos ? std::string() : reply.substr(at + 6, 52);
    }
    // A and B signed in, each the other's contact.
    void Befriend(std::string& pk_a, std::string& pk_b)
    {
        // The keys come back through references because ASSERT_ macros need a function returning
        // void. A failed ASSERT leaves just this helper, not the test that called it.
        pk_a = SignIn(a, SEED_A), pk_b = SignIn(b, SEED_B);
        ASSERT_EQ(Invoke(a, "social.add_user", R"({"pk":")" + pk_b + R"(","name":"B"})"),
                  R"({"rsp":"social.add_user","ret":null})");
        ASSERT_EQ(Invoke(b, "social.add_user", R"({"pk":")" + pk_a + R"(","name":"A"})"),
                  R"({"rsp":"social.add_user","ret":null})");
    }
    std::vector<std::string> Console(Node& n, const std::string& line)
    {
        // The count is taken from lines but applied to Texts(), so the two must hold the same
        // entries in the same order.
        const size_t before = n.console.lines.size();
        n.console.Type(line);
        auto texts = n.console.Texts();
        return std::vector<std::string>(texts.begin() + ptrdiff_t(before), texts.end());
    }
    std::string SwarmText() { return std::string(jxq::tos(swarm).Begin()); }
};

TEST_F(RelayApi, SignInAndUsersAnswerTheirErrorsAndTheUnknownActionsFallThrough)
{
    // The key "x" is malformed too, yet the reply is 117: the sign-in check comes before the
    // arguments are looked at.
    const std::string no_user = "action is not available without a sign-in user";
    EXPECT_EQ(Invoke(a, "social.add_user", R"({"pk":"x"})"), Error("social.add_user", 117, no_user));
    EXPECT_EQ(Invoke(a, "social.signin", "{}"),
              Error("social.signin", 110, "`seed` or `mnemonic` should be specified for user sign-in"));
    // Error 110 means that neither field was given, 111 that one was given but could not be read;
    // a bad seed and bad words share it.
    EXPECT_EQ(Invoke(a, "social.signin", R"({"seed":"abc"})"),
              Error("social.signin", 111, "`seed` or `mnemonic` is ill-formatted"));
    EXPECT_EQ(Invoke(a, "social.signin", R"({"mnemonic":"not words at all"})"),
              Error("social.signin", 111, "`seed` or `mnemonic` is ill-formatted"));
    // An unknown action under a known prefix, and a known one spelled with a slash, both end in
    // error 3 with the name quoted as it was sent.
    EXPECT_EQ(Invoke(a, "social.nothing"),
              Error("social.nothing", 3, "unsupported action in `social.nothing`"));
    EXPECT_EQ(Invoke(a, "social/signin", "{}"),
              Error("social/signin", 3, "unsupported action in `social/signin`"));

    const std::string pk_a = SignIn(a, SEED_A);
    ASSERT_EQ(pk_a.size(), 52u);
    const std::string pk_b = SignIn(b, SEED_B);
    struct Case
    {
        std::string name, arguments, reply;
    };
    // The order matters, as each case works on the contacts the earlier ones left. The add refused
    // for its greeting secret must leave no contact behind, or the remove after it would not
    // answer 115. Then one add succeeds, one remove succeeds, and a second remove finds nothing
    // again. A missing `pk` gives 105, a malformed one 109.
    const Case cases[] = {
        {"social.add_user", "{}", Error("social.add_user", 105, "key `pk` is unexpected")},
        {"social.add_user", R"({"pk":"zz"})",
         Error("social.add_user", 109, "`pk` is not specified or is ill-formatted")},
        {"social.add_user", R"({"pk":")" + pk_b + R"(","greeting_secret":"short"})",
         Error("social.add_user", 114,
               "`greeting_secret` is not a well-formatted base64 encoding of 32-byte data")},
        {"social.remove_user", R"({"pk":")" + pk_b + R"("})",
         Error("social.remove_user", 115, "contact is not exist")},
        {"social.add_user", R"({"pk":")" + pk_b + R"(","name":"Bob"})",
         R"({"rsp":"social.add_user","ret":null})"},
        {"social.remove_user", R"({"pk":")" + pk_b + R"("})", R"({"rsp":"social.remove_user","ret":null})"},
        {"social.remove_user", R"({"pk":")" + pk_b + R"("})",
         Error("social.remove_user", 115, "contact is not exist")},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Invoke(a, c.name, c.arguments), c.reply) << c.name << " " << c.arguments;
}

TEST_F(RelayApi, RecoveryWordsWinOverASeed)
{
    // The words are made from B's seed, and B signs in with that seed to supply the expected key.
    // A then sends its own seed along with B's words; getting B's key back shows which of the two
    // was used. A sends no profile here, so sign-in works without one.
    jxq::MrcRootSecretSeed seed{};
    ASSERT_TRUE(seed.FromString(rt::String_Ref(SEED_B)));
    rt::String words;
    jxq::MnemonicEncode(seed.Bytes, jxq::MrcRootSecretSeed::KEY_BYTES, words);
    const std::string pk_b = SignIn(b, SEED_B);
    const std::string reply = Invoke(a, "social.signin",
                                     R"({"seed":")" + SEED_A + R"(","mnemonic":")" +
                                         std::string(words.Begin(), words.GetLength()) + R"("})");
    EXPECT_EQ(reply, R"({"rsp":"social.signin","ret":{"pk":")" + pk_b + R"("}})");
}

TEST_F(RelayApi, TextsAnswerTheirErrorsAndReachTheOtherCoreWhichUnsealsThem)
{
    EXPECT_EQ(Invoke(a, "msg.text", "{}"),
              Error("msg.text", 117, "action is not available without a sign-in user"));
    std::string pk_a, pk_b;
    Befriend(pk_a, pk_b);
    // Opens the object with a valid recipient and closes it after the given fields, so a case
    // built with it goes wrong in just the field it spells out.
    auto text = [&](const std::string& more) { return R"({"recipient":")" + pk_b + R"(",)" + more + "}"; };
    // 51 + 1 = 52 characters, the length of a real key, so it parses as a key and fails later, for
    // not being a contact: 113 and not 114.
    const std::string stranger = std::string(51, 'c') + "0";
    struct Case
    {
        std::string arguments, reply;
    };
    // The app values 0 and 65536 lie just outside 1 to 65535. Content is refused both when empty
    // and at 2048 characters. For the swarm, "12" does not parse as an address (107), while 40
    // digits do parse but name a swarm this node has not joined (118).
    const Case cases[] = {
        {R"({"recipient":"nokey","app":1,"action":1,"content":"x"})",
         Error("msg.text", 114, "`nokey` is not a well-formatted base64 encoding of 32-byte data")},
        {R"({"recipient":")" + stranger + R"(","app":1,"action":1,"content":"x"})",
         Error("msg.text", 113, R"(recipient \")" + stranger + R"(\" is not found)")},
        {text(R"("app":0,"action":1,"content":"x")"),
         Error("msg.text", 116, "`app` should be a positive integer of 16 bits")},
        {text(R"("app":65536,"action":1,"content":"x")"),
         Error("msg.text", 116, "`app` should be a positive integer of 16 bits")},
        {text(R"("app":1,"action":0,"content":"x")"),
         Error("msg.text", 116, "`action` should be a positive integer of 16 bits")},
        {text(R"("app":1,"action":1,"content":"")"),
         Error("msg.text", 109, "`content` is not specified or is ill-formatted")},
        {text(R"("app":1,"action":1,"content":")" + std::string(2048, 'x') + "\""),
         Error("msg.text", 109, "`content` is not specified or is ill-formatted")},
        {text(R"("app":1,"action":1,"content":"x","swarm":"12")"),
         Error("msg.text", 107, R"(\"12\" is not a well-formatted encoding of a DHT address)")},
        {text(R"("app":1,"action":1,"content":"x","swarm":")" + std::string(40, '7') + "\""),
         Error("msg.text", 118, R"(swarm \")" + std::string(40, '7') + R"(\" is not available)")},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Invoke(a, "msg.text", c.arguments), c.reply) << c.arguments.substr(0, 120);

    // In the raw string the backslashes are real characters, so the JSON carries escaped quotes;
    // the reply below must escape them again on the way out.
    const std::string sent = Invoke(a, "msg.text", text(R"("app":7,"action":3,"content":"hello \"B\"")"));
    // Compared up to the opening of the id, because the id's value is not known in advance.
    ASSERT_NE(sent.find(R"("ret":{"swarm":")" + SwarmText() + R"(","id":")"), std::string::npos) << sent;
    net.Run(500);
    // This call asks with true and the one for A's copy with 1; both are taken as a request for a
    // bundle.
    const std::string pooled = Invoke(b, "msg.get_pooled", R"({"bundled":true})");
    EXPECT_NE(pooled.find(R"("app":7,"action":3)"), std::string::npos) << pooled;
    EXPECT_NE(pooled.find(R"("sender":")" + pk_a + "\""), std::string::npos) << pooled;
    EXPECT_NE(pooled.find(R"("content":"hello \"B\"","content_type":13)"), std::string::npos) << pooled;
    // A's own copy reads as its own.
    EXPECT_NE(Invoke(a, "msg.get_pooled", R"({"bundled":1})").find(R"("sender":":myself")"),
              std::string::npos);
}

TEST_F(RelayApi, PooledMessagesComeBundledOrAsASeries)
{
    std::string pk_a, pk_b;
    Befriend(pk_a, pk_b);
    for(const char* content : {"one", "two"})
    {
        // Both texts go to B under app 2, so the later queries can filter on it: app 2 finds them
        // and app 9 finds nothing.
        const std::string request =
            R"({"recipient":")" + pk_b + R"(","app":2,"action":2,"content":")" + content + "\"}";
        ASSERT_NE(Invoke(a, "msg.text", request), "");
    }
    net.Run(500);
    const std::vector<std::string> series = Replies(b, "msg.get_pooled", R"({"app":2})");
    // One reply for each message plus a closing one. As coded, a message's reply ends in
    // "fin":true and the closing one has an empty "ret" and "fin":false, so a reader of the series
    // stops at false.
    ASSERT_EQ(series.size(), 3u);
    // The text compared, from the quote before fin to the closing brace, is 11 characters long.
    for(size_t i = 0; i < 2; i++)
        EXPECT_EQ(series[i].substr(series[i].size() - 11), R"("fin":true})") << series[i];
    EXPECT_EQ(series[2], R"({"rsp":"msg.get_pooled","ret":{},"fin":false})");
    // Two messages are pooled, so a single id in the answer shows that the limit was applied.
    const std::string limited = Invoke(b, "msg.get_pooled", R"({"bundled":true,"limit":1})");
    size_t ids = 0;
    // Each search starts one character past the last hit; starting at the hit itself would find it
    // again without end.
    for(size_t at = limited.find(R"("id":)"); at != std::string::npos; at = limited.find(R"("id":)", at + 1))
        ids++;
    EXPECT_EQ(ids, 1u) << limited;
    EXPECT_EQ(Invoke(b, "msg.get_pooled", R"({"bundled":true,"app":9})"),
              R"({"rsp":"msg.get_pooled","ret":[ ]})");
}

TEST_F(RelayApi, EqualPushSelectorsShareASlot)
{
    std::string pk_a, pk_b;
    Befriend(pk_a, pk_b);
    const std::string ok = R"({"rsp":"msg.receive_push","ret":null})";
    // The spaces around 12 are dropped before comparing, so this request and the next one land in
    // the same slot.
    EXPECT_EQ(Invoke(a, "msg.receive_push", R"({"app":" 12 "})"), ok);
    EXPECT_EQ(Invoke(a, "msg.receive_push", R"({"app":"12"})"), ok);
    EXPECT_EQ(Invoke(a, "msg.receive_push", R"({"recipient":")" + pk_a + "\"}"), ok);
    EXPECT_EQ(Invoke(a, "msg.receive_push", "{}"), ok);
    // The two refused requests must not take a slot: three are expected below, for app 12, for the
    // recipient and for the empty selector.
    EXPECT_EQ(Invoke(a, "msg.receive_push", R"({"app":"12x"})"),
              Error("msg.receive_push", 116, "`app` should be a positive integer of 16 bits"));
    EXPECT_EQ(
        Invoke(a, "msg.receive_push", R"({"recipient":"bad"})"),
        Error("msg.receive_push", 114, "`bad` is not a well-formatted base64 encoding of 32-byte data"));
    const auto selects = a.Relay().GetApiPushSelects().GetAll();
    ASSERT_EQ(selects.size(), 3u);
    // The flags tell which fields a slot selects on: 1 for the app, 2 for the recipient, 0 for
    // neither. Slots keep the order in which they were first asked for.
    EXPECT_EQ(selects[0].Flags, 1u);
    EXPECT_EQ(selects[0].App, 12u);
    // Both app requests are counted on the one slot, so dropping a single subscriber must not be
    // taken as the end of the selector.
    EXPECT_EQ(selects[0].Subscribers.load(), 2u);
    EXPECT_EQ(selects[1].Flags, 2u);
    EXPECT_EQ(selects[2].Flags, 0u);
    EXPECT_EQ(selects[0].Topic, 2u); // topics after the local API's start begin at 2
    EXPECT_EQ(selects[2].Topic, 4u);
}

// A saves a photo; B knows its offload without the key, and then another blob with a key that no
// peer holds.
TEST_F(RelayApi, MediaStateAndLoadsNowDeferredAndTimedOut)
{
    jxq::MrcMediaRelayCore& media_a = *a.Relay().GetMediaCore();
    jxq::MrcMediaRelayCore& media_b = *b.Relay().GetMediaCore();
    std::string photo(1000, 'p');
    // Save fills this in. The offload part describes the blob and can be handed to another node as
    // it is; data_hash is passed separately, and without it B knows of the blob but may not open
    // it.
    jxq::MrcMediaOffloadItem item;
    ASSERT_TRUE(media_a.Save(21,
                             jxq::GdpData{uint32_t(photo.size()), reinterpret_cast<uint8_t*>(photo.data())},
                             item, nullptr, 0));
    const std::string hash = jxq::MrcApiArgs::Base64(item.offload.gdp_hash);
    // Lets the JSON writer encode the same bytes, so the expected reply follows whatever form it
    // gives to binary data.
    rt::Json plain;
    plain.Binary(photo.data(), uint32_t(photo.size()));
    const std::string photo_json(plain.Begin(), plain.GetLength());

    const std::string held = R"({"rsp":"msg.get_media_state","ret":{"hash":")" + hash +
                             R"(","content_type":21,"size":1000,"availability":true,"progress":100}})";
    // The hash is accepted bare or in single quotes here, and in double quotes by the tracking
    // call below.
    EXPECT_EQ(Invoke(a, "msg.get_media_state", hash), held);
    EXPECT_EQ(Invoke(a, "msg.get_media_state", "'" + hash + "'"), held);
    EXPECT_EQ(Replies(a, "msg.track_media_state", "\"" + hash + "\"").size(), 1u); // held: no following
    EXPECT_EQ(Invoke(a, "msg.get_media_state", "nohash"),
              Error("msg.get_media_state", 114,
                    "`nohash` is not a well-formatted base64 encoding of 32-byte data"));
    // B has not heard of the blob yet, hence 121. Once the offload is discovered without its key,
    // the same request answers 122.
    EXPECT_EQ(Invoke(b, "msg.get_media_state", hash),
              Error("msg.get_media_state", 121, "media blob `" + hash + "` is not exist"));
    ASSERT_TRUE(media_b.MediaOffloadDiscovered(item.offload, nullptr, nullptr));
    EXPECT_EQ(Invoke(b, "msg.get_media_state", hash),
              Error("msg.get_media_state", 122, "access to media blob `" + hash + "` is not authorized"));

    // Bare, double-quoted, after leading spaces, or as an object's `hash` field: the four
    // spellings must load the same blob.
    for(const std::string& form : {hash, "\"" + hash + "\"", "  " + hash, R"({"hash":")" + hash + "\"}"})
        EXPECT_EQ(Invoke(a, "msg.get_media", form), R"({"rsp":"msg.get_media","ret":)" + photo_json + "}")
            << form;
    EXPECT_EQ(Invoke(a, "msg.get_media_raw", hash),
              Error("msg.get_media_raw", 6, "the action is not supported on asynchronous connection"));
    EXPECT_EQ(Invoke(a, "msg.get_media", R"({"hash":"x"})"),
              Error("msg.get_media", 109, "`hash` is not specified or is ill-formatted"));
    // Unlike the state query, a load without the key answers 121, the same as for an unknown blob.
    EXPECT_EQ(Invoke(b, "msg.get_media", hash),
              Error("msg.get_media", 121, "media blob `" + hash + "` is not exist"));

    // B learns the key: the deferred load is answered once the blob has come from A.
    ASSERT_TRUE(media_b.MediaOffloadDiscovered(item.offload, &item.data_hash, nullptr));
    // Empty means that no reply came while the call ran: with `await` given, the request stays
    // open instead of failing at once.
    EXPECT_TRUE(Replies(b, "msg.get_media", R"({"hash":")" + hash + R"(","await":8000})").empty());
    // Counted after the request, so the loop ends at the first later reply. 80 steps of 100 cover
    // the 8000 the request is willing to wait.
    const size_t before = b.replies.size();
    for(int i = 0; i < 80 && b.replies.size() == before; i++)
        net.Run(100);
    // Exactly one reply must have come, so the request is not answered twice.
    ASSERT_EQ(b.replies.size(), before + 1);
    EXPECT_EQ(b.replies.back(), R"({"rsp":"msg.get_media","ret":)" + photo_json + "}");

    // Flipping the first hash byte names a blob that neither node has. The nonce is searched only
    // after that change, because SearchNonce works from the offload it is given, and B must still
    // accept the result as a valid offload.
    jxq::MrcMediaOffload lost = item.offload;
    lost.gdp_hash.Bytes[0] ^= 0xFF;
    lost.pow_nonce = jxq::_details::MrcMediaBlobPow::SearchNonce(lost);
    ASSERT_TRUE(media_b.MediaOffloadDiscovered(lost, &item.data_hash, nullptr));
    EXPECT_TRUE(Replies(b, "msg.get_media",
                        R"({"hash":")" + jxq::MrcApiArgs::Base64(lost.gdp_hash) + R"(","await":300})")
                    .empty());
    // Runs for twice the 300 the request waits, so its time is surely up when the last reply is
    // read.
    net.Run(600);
    EXPECT_EQ(b.replies.back(), Error("msg.get_media", 123, "asynchronous gdp data loading is timeout"));
}

TEST_F(RelayApi, AMediaMessageCarriesItsOffloadToTheOtherCore)
{
    std::string pk_a, pk_b;
    Befriend(pk_a, pk_b);
    std::string photo(600, 'q');
    jxq::MrcMediaOffloadItem item;
    // Saved with content type 5, which the request below repeats as a literal; the two must be
    // changed together.
    ASSERT_TRUE(a.Relay().GetMediaCore()->Save(
        5, jxq::GdpData{uint32_t(photo.size()), reinterpret_cast<uint8_t*>(photo.data())}, item, nullptr, 0));
    const jxq::MrcMediaOffload& o = item.offload;
    const std::string hash = jxq::MrcApiArgs::Base64(o.gdp_hash);
    // Spells out the offload field by field, since the receiving node has to rebuild it from the
    // message. Just the data hash is left open, so the first call can break it while everything
    // else stays valid.
    auto media = [&](const std::string& data_hash)
    {
        return R"({"recipient":")" + pk_b + R"(","app":4,"action":1,"gdp_hash":")" + hash +
               R"(","data_hash":")" + data_hash + R"(","size":)" + std::to_string(o.size) +
               R"(,"minute_stamp":)" + std::to_string(o.minute_stamp) + R"(,"DTL":)" + std::to_string(o.DTL) +
               R"(,"padding":)" + std::to_string(o.padding) + R"(,"content_type":5,"pow_nonce":)" +
               std::to_string(o.pow_nonce) + "}";
    };
    // A bad data hash is reported under its field name with 109, not with the 114 that a malformed
    // recipient gets.
    EXPECT_EQ(Invoke(a, "msg.media", media("bad")),
              Error("msg.media", 109, "`data_hash` is not specified or is ill-formatted"));
    ASSERT_NE(Invoke(a, "msg.media", media(jxq::MrcApiArgs::Base64(item.data_hash))).find(R"("id":")"),
              std::string::npos);
    net.Run(500);
    // B lists the attached blob by its hash, the same text a media request accepts.
    EXPECT_NE(
        Invoke(b, "msg.get_pooled", R"({"bundled":true,"app":4})").find(R"("media":[")" + hash + R"("])"),
        std::string::npos);
}

TEST_F(RelayApi, TheConsoleListsReloadsAndReportsTheSwarms)
{
    const std::string own = SwarmText();
    // With no layered swarm the first heading is followed by an empty line, then the default swarm
    // the fixture joined.
    EXPECT_EQ(Console(a, "msg.list"),
              (std::vector<std::string>{"Layered Swarms:\n\nDefault Swarm:\n\t" + own + "\n"}));
    const std::vector<std::string> workload = Console(a, "msg.workload");
    ASSERT_EQ(workload.size(), 1u);
    std::string compact = workload[0]; // the console shows JSON beautified
    // Drops the spaces and line breaks of the beautified text, so that the check is on content and
    // not on layout.
    compact.erase(
        std::remove_if(compact.begin(), compact.end(), [](char c) { return c == ' ' || c == '\n'; }),
        compact.end());
    // No message has been sent in this test, so the three counts are zero.
    EXPECT_EQ(compact,
              R"([{"dht_address":")" + own +
                  R"(","workload":{"MRC_TotalCount":0,"MRC_UnReferredCount":0,"MRC_MissingCount":0}}])");

    // The reload looks for dags.txt in the working directory, so the test moves into an empty
    // folder of its own. It has to move back before tmp goes out of scope and that folder is
    // removed.
    testing_support::TempFolder tmp;
    // Given a null buffer, getcwd allocates the result itself, which is why it is freed at the
    // end.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    const std::string layered(40, 'e');
    EXPECT_EQ(Console(a, "msg.reload"),
              (std::vector<std::string>{"OK: Command executed."})); // no file: nothing
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the reload reads it. A line that is no address is skipped and the \r before the line
    // break is tolerated.
    std::ofstream(tmp / "dags.txt") << "not an address\n" << layered << "\r\n";
    EXPECT_EQ(Console(a, "msg.reload"), (std::vector<std::string>{"Layered Swarms:\n\t" + layered +
                                                                  "\nDefault Swarm:\n\t" + own + "\n"}));
    // Opening the file again truncates it. A file without addresses clears the layered swarms,
    // whereas a file that does not exist changes nothing.
    std::ofstream(tmp / "dags.txt") << "\n";
    EXPECT_EQ(Console(a, "msg.reload"),
              (std::vector<std::string>{"Layered Swarms:\n\nDefault Swarm:\n\t" + own + "\n"}));
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_FALSE(a.Relay().Active(jxq::DhtAddress{{0xEE, 0xEE}}));
}
} // namespace
