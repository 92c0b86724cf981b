// Routing, replies, errors and parked requests of the local API.
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/api/api_errors.h"
#include "tests/qmx_net/src/api/api_fixture.h"

#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace
{
using api_test::ApiCore;

// Records what it was asked and answers with the action.
class EchoHandler : public jxq::AsyncApiHandler
{
public:
    std::vector<std::string> actions;
    // Returning false leaves the reply to the API, which answers with error 3; returning true
    // means the handler has replied itself. The action is recorded before that choice, so refused
    // actions are in the list as well.
    bool OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref&, jxq::LocalApiResponder* r) override
    {
        actions.emplace_back(action.Begin(), action.GetLength());
        if(action == "unknown")
            return false;
        r->SendVoid();
        return true;
    }
};

class LocalApiRouting : public ApiCore
{
protected:
    EchoHandler echo;
    void SetUp() override
    {
        Start();
        // The second module name contains a separator, so a request reaches it only by quoting its
        // module part.
        Api()->SetApiHandler("echo", &echo);
        Api()->SetApiHandler("a.b", &echo);
    }
};

TEST_F(LocalApiRouting, SeparatorsAndExtraPartsReachTheSameAction)
{
    // A dot, a slash and a colon all split module from action, and a third part is dropped. The
    // reply still repeats the whole name as it was sent, "echo.status.more" included.
    for(const char* name : {"echo.status", "echo/status", "echo:status", "echo.status.more", "echo/status:x"})
    {
        EXPECT_EQ(Invoke(name), std::string("{\"rsp\":\"") + name + "\",\"ret\":null}") << name;
        EXPECT_EQ(echo.actions.back(), "status") << name;
    }
    // Five requests gave five calls: no name was skipped and none was delivered twice.
    EXPECT_EQ(echo.actions.size(), 5u);
}

TEST_F(LocalApiRouting, QuotedPartsKeepTheirSeparatorsAndLoseTheQuotes)
{
    // Splitting at the first dot without regard to quotes would look for a module outside the
    // table, and the handler would never be called. Single and double quotes both work, even mixed
    // in one name.
    Invoke("'a.b'.\"x.y\"");
    ASSERT_EQ(echo.actions.size(), 1u);
    EXPECT_EQ(echo.actions[0], "x.y");
}

TEST_F(LocalApiRouting, RequestsThatCannotBeRoutedGetTheirErrors)
{
    // One request and its exact reply. An empty `inc` means the request has no token, and then the
    // reply has no "inc" key at all. The cases fail at successive steps: no action part gives 1, a
    // module nobody registered gives 2, and a handler that returns false gives 3.
    struct Case
    {
        const char* name;
        const char* inc;
        const char* reply;
    } cases[] = {
        {"", "", R"({"rsp":"","err":1,"ret":"`module.action` is ill-formatted"})"},
        {"echo", "9", R"({"rsp":"echo","inc":"9","err":1,"ret":"`module.action` is ill-formatted"})"},
        {"nomod.x", "7", R"({"rsp":"nomod.x","inc":"7","err":2,"ret":"unavailable module in `nomod.x`"})"},
        {"echo.unknown", "",
         R"({"rsp":"echo.unknown","err":3,"ret":"unsupported action in `echo.unknown`"})"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Invoke(c.name, "{}", c.inc), c.reply) << c.name;
}

// The request name and token come from the client: written raw they could add keys or break
// the reply's JSON.
TEST_F(LocalApiRouting, NameAndTokenAreEscapedInReplies)
{
    // The quote after "nomod.x" would end the "rsp" string early and bring in an "err":0 of the
    // client's own; the token carries a quote too.
    std::string reply = Invoke("nomod.x\",\"err\":0,\"z", "", "t\"1");
    rt::JsonObject parsed{rt::String_Ref(reply)};
    EXPECT_TRUE(rt::JsonObject::ValidateObject(rt::String_Ref(reply))) << reply;
    // 2 is the code for an unregistered module, so the real error is what a parser reads and not
    // the 0 from the name.
    EXPECT_EQ(std::string(parsed.GetValue("err").Begin(), parsed.GetValue("err").GetLength()), "2");
    rt::String inc;
    // GetValue gives the string still escaped, so it has to be unescaped before it can equal the
    // token that was sent.
    rt::JsonObject::UnescapeStringValue(parsed.GetValue("inc"), inc);
    EXPECT_EQ(std::string(inc.Begin(), inc.GetLength()), "t\"1");
}

// Answers with its request's token, so a reply composed with another thread's shows.
class TokenHandler : public jxq::AsyncApiHandler
{
public:
    bool OnApiInvoke(const rt::String_Ref&, const rt::String_Ref&, jxq::LocalApiResponder* r) override
    {
        // The text appended between Begin and End becomes the "ret" value as it stands, so the
        // handler supplies the quotes. That is enough here because the tokens of this test are
        // single digits.
        r->SendJsonReturnBegin().Text() += rt::String_Ref("\"") + r->GetIncToken() + "\"";
        r->SendJsonReturnEnd();
        return true;
    }
};

// Requests come from any thread while modules come and go: each reply is composed on its own
// thread and routing reads the table under its lock.
TEST_F(LocalApiRouting, RequestsFromSeveralThreadsAtOnce)
{
    // The first group is the token in the reply's envelope, the second the one the handler wrote.
    // They differ if two threads' replies get mixed, and a torn reply does not match at all.
    const std::regex shape(R"re(\{"rsp":"tok\.x","inc":"(\d)","ret":"(\d)"\})re");
    // Guards `good` and `bad`, which the sink changes from several threads.
    std::mutex lock;
    std::map<std::string, int> good;
    std::vector<std::string> bad;
    auto sink = [&](const rt::String_Ref& r)
    {
        // The match results point into this copy, so it must live until token[1] has been used as
        // the key below.
        std::string reply(r.Begin(), r.GetLength());
        std::smatch token;
        std::lock_guard<std::mutex> hold(lock);
        if(std::regex_match(reply, token, shape) && token[1] == token[2])
            good[token[1]]++;
        else
            bad.push_back(reply);
    };
    // Sink and handler are both in place before the first thread exists, so no request can miss
    // them.
    Api()->SetReplySink(sink);
    TokenHandler tokens;
    Api()->SetApiHandler("tok", &tokens);
    // The thread number serves as the token and the pattern takes one digit, so THREADS must not
    // go above 10.
    constexpr int THREADS = 3, REQUESTS = 200;
    // One more than the threads, for the test's own thread: requests and table changes then begin
    // together instead of one after the other.
    std::latch start(THREADS + 1);
    std::vector<std::thread> threads;
    for(int t = 0; t < THREADS; t++)
        threads.emplace_back(
            [&, t]
            {
                // The request refers to this string through a String_Ref, so it is kept for the
                // whole loop.
                std::string inc = std::to_string(t);
                start.arrive_and_wait();
                for(int i = 0; i < REQUESTS; i++)
                {
                    jxq::LocalApiResponder responder(Api(), {rt::String_Ref(inc), "tok.x"});
                    Api()->_OnApiInvoke(&responder, "{}");
                }
            });
    start.arrive_and_wait();
    // Only "other" comes and goes. "tok" stays registered throughout, so every request has to be
    // served whatever the table is doing.
    for(int i = 0; i < REQUESTS; i++)
    {
        Api()->SetApiHandler("other", &tokens);
        Api()->RemoveApiHandler("other");
    }
    // After the joins nobody else touches the results, so they are read below without the lock.
    for(std::thread& t : threads)
        t.join();
    // Checked first because a failure prints the broken replies themselves. The counts then show
    // that none was lost: 200 for each of the three tokens.
    EXPECT_EQ(bad, std::vector<std::string>{});
    EXPECT_EQ(good, (std::map<std::string, int>{{"0", REQUESTS}, {"1", REQUESTS}, {"2", REQUESTS}}));
}

class Replies : public ApiCore
{
protected:
    void SetUp() override { Start(); }
    // The braced return constructs the responder directly in the caller's variable, without a copy
    // or a move.
    jxq::LocalApiResponder Responder(const char* name, const char* inc = "") { return {Api(), {inc, name}}; }
};

TEST_F(Replies, ErrorParameters)
{
    // The parameter takes the place of `$` in the message. An empty one leaves the `$` standing,
    // and a `$` inside the parameter is not expanded again: a"b$ keeps its own. Codes without a
    // message, 104 and 999, share one fallback text and ignore the parameter.
    struct Case
    {
        uint32_t code;
        const char* parameter;
        const char* reply;
    } cases[] = {
        {103, "", R"({"rsp":"m.a","err":103,"ret":"`$` should be specified as a storage directory"})"},
        {103, "kvs.kv_dir",
         R"({"rsp":"m.a","err":103,"ret":"`kvs.kv_dir` should be specified as a storage directory"})"},
        {107, "a\"b$",
         R"({"rsp":"m.a","err":107,"ret":"\"a\"b$\" is not a well-formatted encoding of a DHT address"})"},
        {104, "x", R"({"rsp":"m.a","err":104,"ret":"Unknown error, explaination not available"})"},
        {999, "", R"({"rsp":"m.a","err":999,"ret":"Unknown error, explaination not available"})"},
    };
    for(const Case& c : cases)
    {
        auto r = Responder("m.a");
        r.SendError(c.code, c.parameter);
        EXPECT_EQ(replies.back(), c.reply) << c.code;
        EXPECT_TRUE(r.IsAnswered());
    }
}

TEST_F(Replies, EndingsAddFin)
{
    // A single reply has no "fin" key; it appears only for replies in a series, false while more
    // will follow and true on the last.
    const std::pair<jxq::LocalApiResponderEnding, const char*> cases[] = {
        {jxq::LARE_SINGLE, R"({"rsp":"m.a","inc":"1","ret":[1]})"},
        {jxq::LARE_FINAL, R"({"rsp":"m.a","inc":"1","ret":[1],"fin":true})"},
        {jxq::LARE_CONTINUE, R"({"rsp":"m.a","inc":"1","ret":[1],"fin":false})"},
    };
    for(const auto& [ending, reply] : cases)
    {
        auto r = Responder("m.a", "1");
        r.SendJsonReturnBegin().Text() += "[1]";
        r.SendJsonReturnEnd(ending);
        EXPECT_EQ(replies.back(), reply);
    }
}

TEST_F(Replies, EveryErrorCodeHasItsMessageAndTheTableIsSorted)
{
    // Strictly less, so a code listed twice fails as well as one out of order.
    for(size_t i = 1; i < std::size(jxq::_details::_api_errors); i++)
        EXPECT_LT(jxq::_details::_api_errors[i - 1].Code, jxq::_details::_api_errors[i].Code);
    for(const auto& e : jxq::_details::_api_errors)
        EXPECT_EQ(jxq::LocalApiResponder::GetErrorMessage(e.Code), e.Message) << e.Code;
    // 104 lies in a gap between the existing codes 103 and 107: the lookup must give nothing
    // rather than a neighbour's message.
    EXPECT_TRUE(jxq::LocalApiResponder::GetErrorMessage(104).IsEmpty());
}

TEST_F(Replies, PushTopicsAfterInitStartAtTwo)
{
    auto r = Responder("m.a");
    // The responder and the API draw from one counter, so the second call continues with 3.
    EXPECT_EQ(r.CreateNewPushTopic(), 2);
    EXPECT_EQ(Api()->AllocatePushTopic(), 3);
}

class Parked : public ApiCore
{
protected:
    std::vector<std::pair<std::string, uint32_t>> polls; // token, tick

    // Parks a request whose callback notes the poll, replies, and then lets `keep` decide: true
    // leaves the request parked, false ends it.
    void Park(const char* inc, std::function<bool()> keep)
    {
        // This responder is gone when Park returns. Later replies go through the one handed to the
        // callback, which carries the same name and token.
        jxq::LocalApiResponder r(Api(), {inc, "m.wait"});
        r.YieldPolling(
            [this, keep, token = std::string(inc)](jxq::LocalApiResponder* poll)
            {
                polls.emplace_back(token, core.GetTickCount());
                poll->SendVoid();
                return keep();
            });
    }
};

// Ticks come every 100 ms from 100 ms after the start; polls on ticks 5, 15, 25, ...
TEST_F(Parked, PolledOnceASecondWhileConnected)
{
    Start();
    Park("1", [] { return true; });
    // Covers ticks 5, 15 and 25; the next poll, on tick 35, would come after the end.
    net.Run(3100);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].second, 5u);
    EXPECT_EQ(polls[1].second, 15u);
    EXPECT_EQ(polls[2].second, 25u);
    EXPECT_EQ(replies.back(), R"({"rsp":"m.wait","inc":"1","ret":null})");
    EXPECT_EQ(Api()->GetParkedCount(), 1u);
}

TEST_F(Parked, NotPolledWhileDisconnected)
{
    // With its only address removed before the start, the core never connects. The same 3000 ms
    // would give a connected core three polls.
    host.v4.clear();
    Start();
    Park("1", [] { return true; });
    net.Run(3000);
    EXPECT_TRUE(polls.empty());
}

TEST_F(Parked, AFinishedRequestLeavesAndTheOthersStay)
{
    Start();
    // The first poll leaves 1 and keeps the request; the second leaves 0 and ends it.
    int left = 2;
    Park("same", [&] { return --left > 0; });
    Park("same", [] { return true; });
    Park("other", [] { return true; });
    net.Run(2100); // two polls
    // Two requests share the token "same", and only the one that finished may go: removal is by
    // request and not by token.
    EXPECT_EQ(Api()->GetParkedCount(), 2u);
    // Second pass: the first "same" finished, so the second "same" and "other" were polled in it.
    std::vector<std::string> second;
    for(const auto& [token, tick] : polls)
        if(tick == 15)
            second.push_back(token);
    // The order is that of parking, and a removal in the middle of a pass must not make the pass
    // skip the next request.
    EXPECT_EQ(second, (std::vector<std::string>{"same", "same", "other"}));
    net.Run(1000);
    // Three polls in each of the first two passes, then two on tick 25.
    EXPECT_EQ(polls.size(), 3u + 3u + 2u);
}

TEST_F(Parked, ACallbackMayParkAnotherPolledInTheSamePass)
{
    Start();
    Park("first",
         [this]
         {
             Park("second", [] { return false; });
             return false;
         });
    // Only one pass, on tick 5, fits into this run, so a second poll can only come from that same
    // pass. Parking from within a callback therefore has to work while the list is being walked.
    net.Run(1000);
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[1].first, "second");
    EXPECT_EQ(Api()->GetParkedCount(), 0u);
}
} // namespace
