/*
 * Exercises the Http entry points from the caller's side: the blocking Sync::Get, Async::Get with
 * callbacks, and Async::Operate on a context built by hand. Server handlers and the client's
 * completions run on other threads than the test, so the tests wait on a Completion, a latch or
 * DrainWorker before they read what those left behind. Requests go through a process-wide worker,
 * which the last test stops and has started again.
 */
#include "simple/http/http.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <pthread.h>
#include <string>
#include <thread>

using simple::Http;
using simple::HttpContext;
using testing_support::ClientLog;
using testing_support::Completion;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SendBody;
using testing_support::SendRaw;

namespace
{
// Answers the status the query names: 200 and 206 with a body, 204 without, others as error pages.
void SendStatus(inet::HttpResponse& r)
{
    // A code that is not a number becomes 0 in atoi and ends up in SendHttpError.
    int code = std::atoi(testing_support::CopyOf(r.GetQueryParam("code")).c_str());
    if(code == 200)
        return SendBody("whole")(r);
    // A 204 carries no body, so this answer is written out raw.
    if(code == 204)
        return SendRaw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")(r);
    if(code == 206)
        return r.Send("part", 4, "text/plain", 2, 5, 10, true);
    r.SendHttpError(unsigned(code));
}

// "/gate" answers "late" once the test lets it, after telling that the request is in.
struct Gate
{
    // A latch opens once and can't be reset, so a Gate serves a single request. Both are declared
    // before the server and so destroyed after it, since its handler uses them. A test has to
    // release the gate, or the handler stays blocked.
    std::latch entered{1}, release{1};
    RecordingServer server;

    Gate()
    {
        server.Handle("/gate",
                      [this](inet::HttpResponse& r)
                      {
                          entered.count_down();
                          release.wait();
                          SendBody("late")(r);
                      });
    }
};

TEST(HttpFacadeTest, SyncSucceedsOnlyOn200WhileAsyncDeliversEveryStatus)
{
    RecordingServer server;
    server.Handle("/status", SendStatus);
    struct Case
    {
        int code;
        const char* body;
    };
    // A null body means the text is not compared, as error pages have content of the server's own.
    for(Case c : {Case{200, "whole"}, {204, ""}, {206, "part"}, {404, nullptr}, {500, nullptr}})
    {
        SCOPED_TRACE(c.code);
        // Apart, since a failing status freezes GETs of its URL.
        std::string code = std::to_string(c.code);
        std::string body;
        EXPECT_EQ(Http::Sync::Get(server.Url("/status?code=" + code + "&by=sync"), body, -1, nullptr),
                  c.code == 200);
        // For 206 the server sent "part", yet the caller's string stays empty: the synchronous
        // call hands out a body only with a 200.
        EXPECT_EQ(body, c.code == 200 ? "whole" : "");

        Completion done;
        Http::Async::Get(server.Url("/status?code=" + code + "&by=async"), nullptr, done.Callback(), nullptr);
        Outcome outcome = done.Wait();
        // The error tells only whether the exchange worked. A 404 or 500 completes with success
        // too, so asynchronous callers must look at the status as well.
        EXPECT_EQ(outcome.error, simple::HttpError::success);
        EXPECT_EQ(outcome.status, c.code);
        if(c.body)
        {
            EXPECT_EQ(outcome.body, c.body);
        }
    }
}

TEST(HttpFacadeTest, OptionalBodyOnlyFor200)
{
    RecordingServer server;
    server.Handle("/status", SendStatus);
    EXPECT_EQ(Http::Sync::Get(server.Url("/status?code=200"), -1, nullptr),
              std::optional<std::string>("whole"));
    // A 204 gives nullopt rather than an empty string, though the exchange itself succeeded.
    EXPECT_EQ(Http::Sync::Get(server.Url("/status?code=204"), -1, nullptr), std::nullopt);
}

TEST(HttpFacadeTest, NegativeTimeOutWaitsForTheAnswer)
{
    Gate gate;
    // Sync::Get blocks this thread, so another one opens the gate, and only once the request has
    // reached the server.
    std::thread releaser(
        [&]
        {
            gate.entered.wait();
            gate.release.count_down();
        });
    ClientLog log;
    std::string body;
    EXPECT_TRUE(Http::Sync::Get(gate.server.Url("/gate"), body, -1, nullptr));
    releaser.join();
    EXPECT_EQ(body, "late");
    EXPECT_FALSE(log.Has("Sync::Operate::Timeout!"));
}

// A stalled server: the cancel lands at the request's next step, or the header time-out ends it.
TEST(HttpFacadeTest, ZeroTimeOutCancelsAndStillWaitsForTheEnd)
{
    RecordingServer server;
    // Nothing is ever answered on the socket taken over, so the request can't succeed by being
    // quick.
    server.Handle("/stall", [&](inet::HttpResponse& r) { server.Hold(r.TakeOver()); });
    ClientLog log;
    std::string body = "untouched";
    // The limit of 0 does not make Get return at once: it returns after the request has ended. The
    // short header time-out bounds that wait if the cancel finds no next step to land in.
    EXPECT_FALSE(Http::Sync::Get(server.Url("/stall"), body, 0,
                                 [](std::shared_ptr<HttpContext> context)
                                 { context->options.header_timeout_ms = 100; }));
    // A timed-out Get leaves the caller's string as it was.
    EXPECT_EQ(body, "untouched");
    testing_support::DrainWorker();
    EXPECT_TRUE(log.Has("Sync::Operate::Timeout!")) << log.Text();
    EXPECT_TRUE(log.Has("failed: ")) << log.Text();
}

TEST(HttpFacadeTest, CancelEndsTheRequestAtItsNextStep)
{
    Gate gate;
    ClientLog log;
    Completion done;
    // Built by hand, as cancel_request needs the context as well as the connection that Operate
    // returns.
    std::shared_ptr<HttpContext> context =
        HttpContext::create(gate.server.Url("/gate"), nullptr, nullptr, done.Callback());
    std::shared_ptr<simple::HttpConnection> connection = Http::Async::Operate(context);
    ASSERT_TRUE(connection);
    gate.entered.wait(); // the client waits for the header now
    connection->cancel_request(context);
    testing_support::DrainWorker(); // the cancel, posted before, has run
    // Opened only after the cancel has run. The other way round, the answer "late" could complete
    // the request with a 200 first.
    gate.release.count_down();
    Outcome outcome = done.Wait();
    EXPECT_EQ(outcome.error, simple::HttpError::canceled_by_user);
    EXPECT_EQ(outcome.status, 0);
    testing_support::DrainWorker();
    // The server may have read the request before the worker has seen the write end: the cancel
    // lands in the write's step or in the header's.
    std::string text = log.Text();
    EXPECT_TRUE(text.find("failed: write request, Canceled by user") != std::string::npos ||
                text.find("failed: read response header, Canceled by user") != std::string::npos)
        << text;
}

TEST(HttpFacadeTest, AdjustRunsOnceOnTheCallersThreadBeforeTheRequest)
{
    RecordingServer server;
    server.Handle("/echo", SendBody("ok"));
    // Plain variables are enough here, as the adjust runs on this thread inside the call to Get.
    int calls = 0;
    std::thread::id adjusted_on;
    std::string body;
    ASSERT_TRUE(Http::Sync::Get(server.Url("/echo"), body, -1,
                                [&](std::shared_ptr<HttpContext> context)
                                {
                                    calls++;
                                    adjusted_on = std::this_thread::get_id();
                                    context->request.message.set("X-Asked-By", "adjust");
                                }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(adjusted_on, std::this_thread::get_id());
    ASSERT_EQ(server.Seen().size(), 1u);
    EXPECT_NE(server.Seen()[0].header_lines.find("X-Asked-By: adjust\r\n"), std::string::npos);
}

TEST(HttpFacadeTest, RequestLineAndFieldsAsSent)
{
    RecordingServer server;
    server.Handle("/echo", SendBody("ok"));
    server.Handle("/", SendBody("root"));
    std::string body;
    // The fragment "#top" is not sent, and the question mark belongs to neither path nor query.
    ASSERT_TRUE(Http::Sync::Get(server.Url("/echo/a?x=1&y=2#top"), body, -1, nullptr));
    // An empty path goes out as "/".
    ASSERT_TRUE(Http::Sync::Get(server.Url(""), body, -1, nullptr));
    std::vector<testing_support::SeenRequest> seen = server.Seen();
    // Stops the test on a wrong count, since the elements are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/echo/a");
    EXPECT_EQ(seen[0].query, "x=1&y=2");
    // The port with the host, as it is not http's default.
    EXPECT_EQ(seen[0].header_lines,
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nConnection: keep-alive\r\n");
    EXPECT_EQ(seen[1].path, "/");
    EXPECT_EQ(seen[1].query, "");
}

TEST(HttpFacadeTest, RangeIsSentAndOffsetsStartAtIt)
{
    RecordingServer server;
    server.Handle("/part", SendBody("abc"));
    // The worker fills offsets and data without a lock. The test reads them only after
    // done.Wait(), when no more slices come.
    std::vector<uint64_t> offsets;
    std::string data;
    Completion done;
    Http::Async::Get(
        server.Url("/part"),
        [&](HttpContext*, uint64_t offset, std::string_view& slice)
        {
            offsets.push_back(offset);
            data += slice;
            return true;
        },
        done.Callback(), [](std::shared_ptr<HttpContext> context) { context->request.set_range(1024); });
    Outcome outcome = done.Wait();
    EXPECT_EQ(outcome.status, 200) << outcome.error.message();
    EXPECT_EQ(outcome.body, ""); // slice mode
    EXPECT_EQ(data, "abc");
    ASSERT_FALSE(offsets.empty());
    // The server took no notice of the range and sent "abc" with a 200, so the 1024 comes from the
    // request and not from the response.
    EXPECT_EQ(offsets[0], 1024u);
    ASSERT_EQ(server.Seen().size(), 1u);
    // The whole header is compared, so a new default field breaks this test and
    // RequestLineAndFieldsAsSent. "1024-" has no end and asks for everything from byte 1024 on,
    // counted from 0.
    EXPECT_EQ(server.Seen()[0].header_lines, "Host: 127.0.0.1:" + std::to_string(server.Port()) +
                                                 "\r\nConnection: keep-alive\r\nRange: bytes=1024-\r\n");
}
} // namespace

// The process-wide worker lives until exit; programs listing their threads at stop know it by name,
// also after a stop made RTM start it again.
TEST(HttpFacadeTest, TheProcessWideWorkerIsNamedEveryTimeItStarts)
{
    auto name = []
    {
        // Linux limits a thread name to 16 bytes, the terminating zero included.
        char text[16] = {};
        // This names the thread the lambda runs on, so it has to go through thread_safe to reach
        // the worker.
        pthread_getname_np(pthread_self(), text, sizeof(text));
        return std::string(text);
    };
    EXPECT_EQ(simple::Http::RTM()->thread_safe(name), simple::Http::PROCESS_WORKER_NAME);
    simple::Http::RTM()->stop_work_thread();
    // RTM() must have started a worker again by now. Without one, thread_safe runs the lambda on
    // the caller and the name would be that of the test's own thread. The call also leaves a
    // running worker for later tests.
    EXPECT_EQ(simple::Http::RTM()->thread_safe(name), simple::Http::PROCESS_WORKER_NAME);
}
