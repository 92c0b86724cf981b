/*
 * Runs the embedded HTTP server on loopback and talks to it through raw sockets and curl, to check
 * routing, keep-alive, framing, limits, timeouts and restarts. A typical test maps handlers on a
 * LocalHttpServer, sends request text with a RawHttpClient and compares the answer. Named handlers
 * put their name and the rest of the path into the answer, so the body shows who served it; gated
 * handlers hold request threads until the test lets them go. ReadAnswer takes one answer from a
 * connection that may stay open, while ReadUntilClose needs the server to close it. Timeouts are
 * reached by stepping a clock.
 */
#include "Nubo/core/inet/tiny_httpd.h"

#include "Nubo/core/inet/http_silence.h"

#include "tests/support/child_process.h"
#include "tests/support/http_request_feed.h"
#include "tests/support/http_test_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using inet::HttpEndpoint;
using inet::HttpResponse;
using testing_support::CopyOf;
using testing_support::GetRequest;
using testing_support::LocalHttpServer;
using testing_support::RawHttpClient;

namespace
{
// Answers "<name> <rest of path>|<query>" as text, with keep-alive when the client asks for it.
testing_support::LambdaEndpoint::Function Named(std::string name)
{
    // The name is copied into the handler, which runs long after this call has returned.
    return [name](HttpResponse& r, const HttpEndpoint& self)
    {
        // The path is given relative to the endpoint: for "/episode/abc" the endpoint "/episode"
        // reports "/abc", while "/" reports the path whole.
        std::string text = name + " " + CopyOf(r.GetLnPath(&self)) + "|" + CopyOf(r.GetQuery());
        // The last argument only grants keep-alive; the connection still closes after the answer
        // if the client did not ask for it.
        r.Send(text.data(), int(text.size()), inet::TinyHttpd::MIME_STRING_TEXT, 0, true);
        return true;
    };
}

// Counts down entered, waits for release, then answers body and closes: requests meet the test
// inside the handler.
testing_support::LambdaEndpoint::Function Gated(std::latch& entered, std::latch& release, std::string body)
{
    // The latches are held by reference and must outlive the requests, whereas the body is a copy.
    return [&entered, &release, body](HttpResponse& r, const HttpEndpoint&)
    {
        entered.count_down();
        // Once the latch has reached zero, later requests pass here without waiting.
        release.wait();
        r.Send(body.data(), int(body.size()), nullptr, 0, false);
        return true;
    };
}

std::string BodyOf(const std::string& answer)
{
    // An answer without a header end gives an empty body, so a connection closed unanswered fails
    // a comparison with any text instead of throwing.
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// One connection per request. The request does not ask for keep-alive, so the server closes after
// answering, and that is what ends the read.
std::string Get(uint16_t port, const std::string& target)
{
    RawHttpClient client(port);
    client.Send(GetRequest(target));
    return client.ReadUntilClose();
}

// The arguments go through a shell, so callers put URLs and data in quotes; an "&" would otherwise
// split the command.
std::string Curl(const std::string& arguments)
{
    return testing_support::CommandOutput("curl -s " + arguments).output;
}

// A stepped clock for the silence limit, installed while the object lives.
class SteppedSilenceClock
{
    // Static because the hook takes a plain function without an object, and atomic because the
    // server reads it while the test steps it. The time carries on from one test to the next and
    // never goes back.
    static inline std::atomic<uint64_t> _now{1000000};
    static uint64_t Now() { return _now.load(); }

public:
    // Tests create the clock before the server, so it is still installed while the server is being
    // destroyed.
    SteppedSilenceClock() { inet::_details::SetHttpSilenceClock(&Now); }
    ~SteppedSilenceClock() { inet::_details::SetHttpSilenceClock(nullptr); }
    void Advance(uint64_t ms) { _now += ms; }
};

// Steps the clock past the silence limit until the client sees the server close. The server may
// start counting the silence only after a step (it parks a connection after sending its answer),
// so one step is not always enough; each wait lasts two of the server's looks at the clock.
bool ClosedAfterSilence(SteppedSilenceClock& clock, RawHttpClient& client)
{
    // The number of rounds is bounded, so a server that never closes fails the test instead of
    // hanging it.
    for(int round = 0; round < 8; round++)
    {
        clock.Advance(inet::HTTP_SILENCE_LIMIT_MS);
        if(client.ClosedByServer())
            return true;
    }
    return false;
}
} // namespace

TEST(TinyHttpd, FirstPathSegmentPicksTheEndpoint)
{
    LocalHttpServer both;
    ASSERT_TRUE(both.Started());
    both.Handle("/episode", Named("episode"));
    both.Handle("/", Named("root"));
    // Endpoints match whole segments: "/episodes/1" begins with "/episode" but goes to "/".
    struct Case
    {
        const char* target;
        const char* body;
    } cases[] = {
        {"/episode/abc", "episode /abc|"},
        {"/episode", "episode |"},
        {"/episode?id=3", "episode |id=3"},
        {"/episodes/1", "root /episodes/1|"},
        {"/other/x", "root /other/x|"},
        {"//episode/x", "root //episode/x|"}, // a path starting with "//" selects "/"
        {"/", "root /|"},
        {"/epi%73ode/1", "episode /1|"}, // the decoded path is routed
    };
    for(const Case& c : cases)
        EXPECT_EQ(BodyOf(Get(both.Port(), c.target)), c.body) << c.target;

    // Without an endpoint at "/" there is nothing to fall back on, so unmatched paths get 404. A
    // handler that returns false without sending leads to 501.
    LocalHttpServer episode_only;
    episode_only.Handle("/episode", Named("episode"));
    episode_only.Handle("/declines", [](HttpResponse&, const HttpEndpoint&) { return false; });
    EXPECT_TRUE(Get(episode_only.Port(), "/other").starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(Get(episode_only.Port(), "/declines").starts_with("HTTP/1.1 501 Not Implemented\r\n"));
    EXPECT_EQ(BodyOf(Get(episode_only.Port(), "/episode/7")), "episode /7|");

    LocalHttpServer none;
    EXPECT_TRUE(Get(none.Port(), "/").starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST(TinyHttpd, EndpointsChangeWhileRequestsRun)
{
    LocalHttpServer http;
    std::latch entered(1), release(1);
    http.Handle("/", Gated(entered, release, "old"));
    RawHttpClient slow(http.Port());
    slow.Send(GetRequest("/"));
    // The request must be inside the old handler before the map changes, or it might be routed to
    // the new one and prove nothing.
    entered.wait();

    testing_support::LambdaEndpoint replacement("/", Named("new"));
    http.server.ReplaceEndpoint(&replacement);
    testing_support::LambdaEndpoint added("/added", Named("added"));
    EXPECT_TRUE(http.server.AddEndpoint(&added));
    EXPECT_FALSE(http.server.AddEndpoint(&added)) << "the path is mapped already";
    EXPECT_EQ(BodyOf(Get(http.Port(), "/x")), "new /x|");
    EXPECT_EQ(BodyOf(Get(http.Port(), "/added/1")), "added /1|");
    testing_support::LambdaEndpoint unmapped("/unmapped", Named("unmapped"));
    // Replacing a path that is not mapped adds nothing, so "/unmapped" still reaches the endpoint
    // at "/".
    http.server.ReplaceEndpoint(&unmapped);
    EXPECT_EQ(BodyOf(Get(http.Port(), "/unmapped")), "new /unmapped|");

    release.count_down();
    EXPECT_EQ(BodyOf(slow.ReadUntilClose()), "old") << "the running request keeps its endpoint";

    testing_support::LambdaEndpoint only("/only", Named("only"));
    // The count passed along decides how much of the array is used: 2 gives a repeated path, which
    // is refused, and 1 a valid map.
    HttpEndpoint* duplicate[] = {&only, &only};
    EXPECT_FALSE(http.server.SetEndpoints(duplicate, 2));
    EXPECT_EQ(BodyOf(Get(http.Port(), "/x")), "new /x|") << "a refused map leaves the old one";
    // The whole map is exchanged, not extended, which is why "/x" has no endpoint afterwards.
    EXPECT_TRUE(http.server.SetEndpoints(duplicate, 1));
    EXPECT_EQ(BodyOf(Get(http.Port(), "/only")), "only |");
    EXPECT_TRUE(Get(http.Port(), "/x").starts_with("HTTP/1.1 404 "));
    // An empty map is allowed and the server keeps running, answering 404.
    EXPECT_TRUE(http.server.SetEndpoints(nullptr, 0));
    EXPECT_TRUE(Get(http.Port(), "/only").starts_with("HTTP/1.1 404 "));
}

TEST(TinyHttpd, CurlSharesAKeptAliveConnectionAndPostsBodies)
{
    LocalHttpServer http;
    std::mutex lock;
    std::vector<uint16_t> seen;
    // The client ports the handler saw; read under the lock, since the socket orders nothing for
    // the race detector.
    auto peers = [&]
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    };
    http.Handle("/",
                [&](HttpResponse& r, const HttpEndpoint&)
                {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        // The client's port identifies the connection: two requests with the same
                        // port came over the same one.
                        seen.push_back(r.GetPeer().GetPort());
                    }
                    // The line end keeps the bodies apart when one curl run prints two of them.
                    std::string text = CopyOf(r.GetMethod()) + " " + CopyOf(r.GetPath()) + " [" +
                                       CopyOf(r.GetBody()) + "]\n";
                    r.Send(text.data(), int(text.size()), "text/plain", 0, true);
                    return true;
                });
    // Given two URLs of one host in a single run, curl reuses the connection if the server leaves
    // it open.
    EXPECT_EQ(Curl("-H 'Connection: keep-alive' '" + http.Url("/one") + "' '" + http.Url("/two") + "'"),
              "GET /one []\nGET /two []\n");
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(peers().size(), 2u);
    EXPECT_EQ(peers()[0], peers()[1]) << "both requests came over one connection";

    EXPECT_EQ(Curl("--data-binary 'name=value&x=1' '" + http.Url("/form") + "'"),
              "POST /form [name=value&x=1]\n");
    EXPECT_EQ(Curl("'" + http.Url("/a") + "' '" + http.Url("/b") + "'"), "GET /a []\nGET /b []\n");
    // Two requests from the first run, one from the form and two from the last, so the last pair
    // is at 3 and 4.
    ASSERT_EQ(peers().size(), 5u);
    EXPECT_NE(peers()[3], peers()[4]) << "without keep-alive each request has its own connection";
}

// A connection stays open only if the client asks with its header and the handler passes true to
// Send. The three clients cover both conditions met, the first missing and the second missing.
TEST(TinyHttpd, KeepAliveOnlyWhenAskedAndGranted)
{
    LocalHttpServer http;
    http.Handle("/", Named("root"));
    http.Handle("/never",
                [](HttpResponse& r, const HttpEndpoint&)
                {
                    r.Send("n", 1, nullptr, 0, false);
                    return true;
                });
    const std::string keep_alive = "Connection: keep-alive\r\n";

    RawHttpClient kept(http.Port());
    for(const char* target : {"/1", "/2", "/3"})
    {
        kept.Send(GetRequest(target, keep_alive));
        // Reads a single answer; reading until the close would wait on a connection that is meant
        // to stay open.
        std::string answer = kept.ReadAnswer();
        EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos);
        EXPECT_EQ(BodyOf(answer), std::string("root ") + target + "|");
    }
    EXPECT_TRUE(kept.OpenAndQuiet());

    RawHttpClient not_asked(http.Port());
    not_asked.Send(GetRequest("/1"));
    EXPECT_EQ(BodyOf(not_asked.ReadAnswer()), "root /1|");
    EXPECT_TRUE(not_asked.ClosedByServer());

    RawHttpClient not_granted(http.Port());
    not_granted.Send(GetRequest("/never", keep_alive));
    // The handler's refusal is also announced in the answer, before the connection is closed.
    EXPECT_NE(not_granted.ReadAnswer().find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(not_granted.ClosedByServer());
}

TEST(TinyHttpd, MalformedRequestsAreClosedWithoutAnAnswer)
{
    using namespace std::string_literals;
    LocalHttpServer http;
    http.Handle("/", Named("root"));
    // These requests are dropped without a byte in return, unlike those with ambiguous framing,
    // which are answered 400 in a later test.
    const std::string cases[] = {
        "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
        "PUT /x HTTP/1.1\r\nHost: h\r\n\r\n",
        "DELETE /x HTTP/1.1\r\nHost: h\r\n\r\n",
        "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03 garbage"s,
        "GET /x HTTP/2\r\nHost: h\r\n\r\n",
        "GET /\r\n\r\n",
        "GET /a%00.txt HTTP/1.1\r\nHost: h\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 104857601\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551621\r\n\r\nabcde",
        "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
    };
    for(const std::string& request : cases)
    {
        RawHttpClient client(http.Port());
        client.Send(request);
        EXPECT_EQ(client.ReadUntilClose(), "") << request;
    }
    // A fresh request shows that the refused ones did no harm to the server.
    EXPECT_EQ(BodyOf(Get(http.Port(), "/still")), "root /still|");
}

TEST(TinyHttpd, RequestsArriveInAnyPieces)
{
    LocalHttpServer http;
    http.Handle("/",
                [](HttpResponse& r, const HttpEndpoint&)
                {
                    // Sends the body back, so a byte lost or doubled between receives shows in the
                    // answer.
                    r.Send(r.GetBody().Begin(), int(r.GetBody().GetLength()), "text/plain", 0, false);
                    return true;
                });
    const std::string post =
        "POST /p HTTP/1.1\r\nHost: localhost\r\ncontent-type: text/plain\r\nContent-Length: 11\r\n\r\n"
        "late body!!";
    // TCP may join separate sends into one receive, so this makes many small receives likely but
    // does not fix where they fall; the parser's own tests do that.
    RawHttpClient bytewise(http.Port());
    for(char c : post)
        ASSERT_TRUE(bytewise.Send(std::string(1, c)));
    EXPECT_EQ(BodyOf(bytewise.ReadUntilClose()), "late body!!");

    RawHttpClient header_end_split(http.Port());
    // Ends after the line end of the last header, so the blank line comes alone in the next send
    // and the header end is spread over two.
    header_end_split.Send(post.substr(0, post.find("\r\n\r\n") + 2));
    header_end_split.Send(post.substr(post.find("\r\n\r\n") + 2, 2));
    header_end_split.Send("late ");
    header_end_split.Send("body!!");
    EXPECT_EQ(BodyOf(header_end_split.ReadUntilClose()), "late body!!");

    RawHttpClient lower_case(http.Port());
    lower_case.Send("POST /p HTTP/1.1\r\ncontent-length: 4\r\n\r\nbo");
    lower_case.Send("dy");
    EXPECT_EQ(BodyOf(lower_case.ReadUntilClose()), "body") << "header names in any case";
}

TEST(TinyHttpd, PartsAtTheLimitAreTakenAndPastItClosed)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "200 MB through the race detector's shadow memory take half a minute; the "
                    "AddressSanitizer leg sends them";
#endif
    LocalHttpServer http(2);
    http.Handle("/",
                [](HttpResponse& r, const HttpEndpoint&)
                {
                    // Answers with the length alone, so the large body is sent in one direction
                    // only.
                    std::string size = std::to_string(r.GetBody().GetLength());
                    r.Send(size.data(), int(size.size()), "text/plain", 0, false);
                    return true;
                });
    const uint32_t limit = inet::TinyHttpd::REQUEST_PART_MAX;
    RawHttpClient at_limit(http.Port());
    at_limit.Send("POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n");
    // Exactly as many bytes as announced; the limit itself is still accepted.
    at_limit.Send(std::string(limit, 'b'));
    EXPECT_EQ(BodyOf(at_limit.ReadUntilClose()), std::to_string(limit));

    // The header block has a limit of its own, far below the body's.
    const uint32_t header_limit = inet::TinyHttpd::_Response::HEADER_BLOCK_MAX;
    const std::string start = "GET /h HTTP/1.1\r\nX-Filler: ";
    RawHttpClient header_at_limit(http.Port());
    // The start, the filler and the four bytes of the header end add up to exactly the limit. The
    // GET has no body, hence the answer "0".
    header_at_limit.Send(start + std::string(header_limit - start.size() - 4, 'h') + "\r\n\r\n");
    EXPECT_EQ(BodyOf(header_at_limit.ReadUntilClose()), "0");
    RawHttpClient endless(http.Port());
    // As many bytes as the limit allows, but no header end among them: the server has to give up
    // now, as one more byte would exceed it.
    endless.Send(start + std::string(header_limit - start.size(), 'h'));
    EXPECT_TRUE(endless.ClosedByServer()) << "closed at the limit, not held for 100 MiB";
}

TEST(TinyHttpd, StalledClientHoldsOneThreadAndStopStillReturns)
{
    auto http = std::make_unique<LocalHttpServer>(2);
    http->Handle("/", Named("root"));
    RawHttpClient stalled(http->Port());
    stalled.Send("GET /half HTTP/1.1\r\nHo");
    // Repeated so that both request threads get their chance to be stuck on the unfinished
    // request.
    for(int i = 0; i < 6; i++)
        EXPECT_EQ(BodyOf(Get(http->Port(), "/next")), "root /next|");
    // The stalled client never sends the rest, so Stop must not wait for the request to be
    // completed.
    http->server.Stop();
    EXPECT_TRUE(stalled.ClosedByServer());
}

TEST(TinyHttpd, IdleConnectionsHoldNoRequestThread)
{
    LocalHttpServer http(2);
    http.Handle("/", Named("root"));
    // More idle kept-alive connections than request threads, and clients that connect without
    // sending anything.
    std::vector<std::unique_ptr<RawHttpClient>> idle, silent;
    // Twelve open connections for two threads: if a connection held its thread while idle, the
    // server would be used up after two.
    for(int i = 0; i < 6; i++)
    {
        idle.push_back(std::make_unique<RawHttpClient>(http.Port()));
        idle.back()->Send(GetRequest("/first", "Connection: keep-alive\r\n"));
        // Reading the answer first makes sure the request is finished and the connection really
        // idle before the next one is opened.
        EXPECT_EQ(BodyOf(idle.back()->ReadAnswer()), "root /first|");
        silent.push_back(std::make_unique<RawHttpClient>(http.Port()));
    }
    EXPECT_EQ(BodyOf(Get(http.Port(), "/new")), "root /new|");
    // The waiting connections must still be watched, not merely kept open: a second request on
    // each is answered.
    for(auto& client : idle)
    {
        client->Send(GetRequest("/again", "Connection: keep-alive\r\n"));
        EXPECT_EQ(BodyOf(client->ReadAnswer()), "root /again|");
    }
    silent[0]->Send(GetRequest("/late"));
    EXPECT_EQ(BodyOf(silent[0]->ReadUntilClose()), "root /late|");

    // Idle connections belong to no running request, so Stop has to find and close them itself.
    http.server.Stop();
    for(auto& client : idle)
        EXPECT_TRUE(client->ClosedByServer());
}

TEST(TinyHttpd, SilentConnectionsAreClosed)
{
    // Created before the server, so the server never compares a time of the real clock with one of
    // the stepped clock.
    SteppedSilenceClock clock;
    LocalHttpServer http(2);
    http.Handle("/", Named("root"));

    // The server notices silence only when it looks at the clock, so a client waits for two such
    // looks before it concludes that the connection stays open.
    const int wait_ms = 2 * inet::HTTP_SILENCE_CHECK_MS;
    RawHttpClient idle(http.Port(), wait_ms);
    idle.Send(GetRequest("/1", "Connection: keep-alive\r\n"));
    EXPECT_EQ(BodyOf(idle.ReadAnswer()), "root /1|");
    // One millisecond short of the limit. The request that follows ends this silence, and the next
    // one is counted anew.
    clock.Advance(inet::HTTP_SILENCE_LIMIT_MS - 1);
    idle.Send(GetRequest("/2", "Connection: keep-alive\r\n"));
    EXPECT_EQ(BodyOf(idle.ReadAnswer()), "root /2|") << "just under the limit";
    EXPECT_TRUE(ClosedAfterSilence(clock, idle));

    RawHttpClient stalled(http.Port(), wait_ms);
    // A connection stopped inside a request falls under the limit as well, and so does the one
    // below that never sends anything.
    stalled.Send("GET /half HTTP/1.1\r\n");
    EXPECT_TRUE(ClosedAfterSilence(clock, stalled));

    RawHttpClient never_sent(http.Port(), wait_ms);
    EXPECT_TRUE(ClosedAfterSilence(clock, never_sent));
}

TEST(TinyHttpd, RestrictedModeAnswers503BeyondItsConcurrency)
{
    // The second argument turns the restricted mode on, with a concurrency of 2.
    LocalHttpServer http(2, true);
    std::latch entered(2), release(1);
    http.Handle("/", Gated(entered, release, "ok"));
    RawHttpClient first(http.Port()), second(http.Port());
    first.Send(GetRequest("/"));
    second.Send(GetRequest("/"));
    // Both requests have to be inside the handler before the third is sent, otherwise a place
    // might still be free and the answer would not be 503.
    entered.wait();
    EXPECT_TRUE(Get(http.Port(), "/").starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    release.count_down();
    EXPECT_EQ(BodyOf(first.ReadUntilClose()), "ok");
    EXPECT_EQ(BodyOf(second.ReadUntilClose()), "ok");
    EXPECT_EQ(BodyOf(Get(http.Port(), "/")), "ok") << "the count went back down";
}

TEST(TinyHttpd, FullQueueClosesNewConnections)
{
    // One request thread and room for one waiting connection.
    LocalHttpServer http(1, false, 1);
    std::latch entered(1), release(1);
    http.Handle("/", Gated(entered, release, "ok"));
    RawHttpClient busy(http.Port());
    busy.Send(GetRequest("/"));
    // The only thread is now busy, so the next connection has to wait in the queue and cannot be
    // taken up at once.
    entered.wait();
    // Fills the queue's single place, so it must connect before the client that is to be refused.
    RawHttpClient queued(http.Port());
    queued.Send(GetRequest("/"));
    RawHttpClient refused(http.Port());
    EXPECT_TRUE(refused.ClosedByServer());
    release.count_down();
    EXPECT_EQ(BodyOf(busy.ReadUntilClose()), "ok");
    // The queued client sent its request while nobody could serve it; it is answered once the
    // thread is free.
    EXPECT_EQ(BodyOf(queued.ReadUntilClose()), "ok");
}

TEST(TinyHttpd, TakenOverConnectionIsLeftToItsTaker)
{
    LocalHttpServer http;
    // Brings the socket from the request thread to the test's thread; waiting on its future also
    // waits for the handler to have run.
    std::promise<int> taken;
    http.Handle("/",
                [&](HttpResponse& r, const HttpEndpoint&)
                {
                    int fd = r.TakeOver();
                    // The connection can be taken over once; a second attempt gets -1.
                    EXPECT_EQ(r.TakeOver(), -1);
                    taken.set_value(fd);
                    // Returns true without having sent anything, since the answer is now up to
                    // whoever holds the socket.
                    return true;
                });
    RawHttpClient client(http.Port());
    client.Send(GetRequest("/", "Connection: keep-alive\r\n"));
    int fd = taken.get_future().get();
    ASSERT_NE(fd, -1);
    // After the handler has returned, the server must neither close the connection nor write an
    // answer of its own to it.
    EXPECT_TRUE(client.OpenAndQuiet());
    const std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nraw\r\n0\r\n\r\n";
    // MSG_NOSIGNAL turns a broken connection into a failed send instead of a signal that would end
    // the test program.
    ASSERT_EQ(send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    // The taker has to close the socket; without that the read below would not see its end.
    close(fd);
    EXPECT_EQ(client.ReadUntilClose(), raw);
}

TEST(TinyHttpd, StartsAgainAfterStop)
{
    inet::TinyHttpd never_started;
    // Stopping a server that was never started is allowed and leaves its port at 0.
    never_started.Stop();
    EXPECT_EQ(never_started.GetBindedPort(), 0u);

    LocalHttpServer http(2);
    http.Handle("/", Named("root"));
    EXPECT_EQ(BodyOf(Get(http.Port(), "/a")), "root /a|");
    // With port 0 a restart may come up on another port, so each request below asks for the port
    // again.
    inet::InetAddr loopback = testing_support::LoopbackAddress(0);
    EXPECT_FALSE(http.server.Start(&loopback, 1, 2)) << "already running";
    for(int round = 0; round < 2; round++)
    {
        http.server.Stop();
        EXPECT_EQ(http.server.GetBindedPort(), 0u);
        // The endpoints are not mapped again: the answer from "root" shows that the map survives
        // Stop.
        ASSERT_TRUE(http.server.Start(&loopback, 1, 2));
        EXPECT_EQ(BodyOf(Get(http.Port(), "/b")), "root /b|");
    }
}

TEST(TinyHttpd, UnbindableAddressesAreSkipped)
{
    testing_support::LogCapture log;
    inet::TinyHttpd http;
    inet::InetAddr addresses[2];
    addresses[0].SetAddress("192.0.2.1"); // not on this machine
    addresses[1] = testing_support::LoopbackAddress(0);
    // Only the unusable address is passed, so nothing could be bound and the start fails. The same
    // object can be started again afterwards.
    EXPECT_FALSE(http.Start(addresses, 1, 2));
    EXPECT_EQ(http.GetBindedPort(), 0u);
    ASSERT_TRUE(http.Start(addresses, 2, 2));
    inet::InetAddr bound[2];
    // One address is reported although two were passed; the usable one comes first, without a gap
    // for the one skipped.
    ASSERT_EQ(http.GetBindedAddresses(bound, 2), 1u);
    EXPECT_EQ(bound[0].GetPort(), http.GetBindedPort());
    EXPECT_EQ(http.GetBindedAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    testing_support::LambdaEndpoint root("/", Named("root"));
    http.AddEndpoint(&root);
    EXPECT_EQ(BodyOf(Get(uint16_t(http.GetBindedPort()), "/x")), "root /x|");
    // Stopped while the endpoint still exists and before the captured log is read.
    http.Stop();

    // A set, because the failed address is tried in both starts and neither the repeats nor the
    // order of the lines matter.
    std::set<std::string> lines;
    for(const auto& line : log.lines)
        lines.insert(line.text);
    EXPECT_TRUE(lines.count("HTTPD Socket Error = " + std::to_string(EADDRNOTAVAIL)));
    EXPECT_TRUE(lines.count("HTTPD m_BindedAddr = 127.0.0.1:" + std::to_string(bound[0].GetPort())));
}

TEST(TinyHttpd, PipelinedRequestsAreAnsweredInOrder)
{
    LocalHttpServer http;
    http.Handle("/", Named("root"));
    http.Handle("/post",
                [](HttpResponse& r, const HttpEndpoint&)
                {
                    std::string text = "post [" + CopyOf(r.GetBody()) + "]";
                    r.Send(text.data(), int(text.size()), nullptr, 0, true);
                    return true;
                });
    const std::string keep_alive = "Connection: keep-alive\r\n";
    RawHttpClient client(http.Port());
    // Two GETs in one send; a POST whose bytes run on past its length into the next request; and
    // a last request that does not ask for keep-alive.
    client.Send(GetRequest("/1", keep_alive) + GetRequest("/2", keep_alive) +
                "POST /post HTTP/1.1\r\nContent-Length: 3\r\n" + keep_alive + "\r\nabc" +
                GetRequest("/3", keep_alive) + GetRequest("/4"));
    // Five answers are read from one connection in the order of the requests; a body read too long
    // or too short would spoil the one after it.
    for(const char* body : {"root /1|", "root /2|", "post [abc]", "root /3|", "root /4|"})
        EXPECT_EQ(BodyOf(client.ReadAnswer()), body);
    EXPECT_TRUE(client.ClosedByServer());

    // A second request that comes only in part waits for its rest.
    RawHttpClient split(http.Port());
    // The first answer must come although the bytes behind it are incomplete, and those bytes must
    // still be there when the rest arrives.
    split.Send(GetRequest("/a", keep_alive) + "GET /b HT");
    EXPECT_EQ(BodyOf(split.ReadAnswer()), "root /a|");
    split.Send("TP/1.1\r\n\r\n");
    EXPECT_EQ(BodyOf(split.ReadAnswer()), "root /b|");
    EXPECT_TRUE(split.ClosedByServer());
}

// A body framed otherwise than by one Content-Length could be read as the next request by one
// side and not by the other (request smuggling): such a request is answered 400 and its
// connection closed, so nothing behind it is served.
TEST(TinyHttpd, RequestsFramedOtherwiseThanByOneLengthAreRefused)
{
    LocalHttpServer http;
    std::atomic<int> smuggled{0};
    http.Handle("/smuggled",
                [&](HttpResponse& r, const HttpEndpoint&)
                {
                    smuggled++;
                    r.Send("x", 1, nullptr, 0, true);
                    return true;
                });
    http.Handle("/", Named("root"));
    // A complete request placed behind the ambiguous body. The counter rises if the server ever
    // takes it for a request of its own.
    const std::string behind = GetRequest("/smuggled", "Connection: keep-alive\r\n");
    // Each entry finishes the header block and adds body bytes. In the third, a server going by
    // the length 5 would take "GET /" as the body and then serve the request behind it.
    const std::string refused[] = {
        "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "transfer-encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
        "Content-Length: 0\r\nContent-Length: 5\r\n\r\nGET /",
        "Content-Length : 5\r\n\r\nGET /",
    };
    for(const std::string& framing : refused)
    {
        RawHttpClient client(http.Port());
        client.Send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n" + framing + behind);
        std::string answer = client.ReadUntilClose();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << framing;
        // Searching from position 1 skips the status line already checked, so a second answer
        // would be found.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << framing << "one answer only";
    }
    EXPECT_EQ(smuggled.load(), 0);

    // Lengths in the forms RFC 9112 allows are the body's, so what follows is a request of its own.
    for(const char* length : {"content-length: 5", "Content-Length:5", "CONTENT-LENGTH:\t5 "})
    {
        RawHttpClient client(http.Port());
        // "GET /" is the five-byte body, directly followed by the next request. If the length were
        // overlooked, the server would see "GET /GET /after" and the second answer would differ.
        client.Send(std::string("POST /len HTTP/1.1\r\nConnection: keep-alive\r\n") + length +
                    "\r\n\r\nGET /" + GetRequest("/after"));
        EXPECT_EQ(BodyOf(client.ReadAnswer()), "root /len|") << length;
        EXPECT_EQ(BodyOf(client.ReadAnswer()), "root /after|") << length;
    }
    EXPECT_EQ(smuggled.load(), 0);
}

// As many clients as request threads, each stopped in the middle of a request, hold none of the
// threads: the next client is answered at once, and each of them when it sends the rest.
TEST(TinyHttpd, PartialRequestsHoldNoRequestThread)
{
    LocalHttpServer http(2);
    http.Handle("/", Named("root"));
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    // Stopped inside the method, after the target, inside a header name and inside the body: four
    // clients for two threads.
    const std::string halves[] = {"G", "GET /slow", "GET /slow HTTP/1.1\r\nHo",
                                  "POST /slow HTTP/1.1\r\nContent-Length: 4\r\n\r\nbo"};
    for(const std::string& half : halves)
    {
        slow.push_back(std::make_unique<RawHttpClient>(http.Port()));
        slow.back()->Send(half);
    }
    EXPECT_EQ(BodyOf(Get(http.Port(), "/next")), "root /next|");
    // In the same order as the halves: "G" is completed by "ET /slow HTTP/1.1", and "bo" by "dy".
    const std::string rests[] = {"ET /slow HTTP/1.1\r\n\r\n", " HTTP/1.1\r\n\r\n", "st: localhost\r\n\r\n",
                                 "dy"};
    for(size_t i = 0; i < slow.size(); i++)
    {
        slow[i]->Send(rests[i]);
        EXPECT_EQ(BodyOf(slow[i]->ReadUntilClose()), "root /slow|") << halves[i];
    }
}

// A header block must be complete HTTP_HEADER_DEADLINE_MS after its first byte, however steadily
// its bytes come; each byte only restarts the silence clock.
TEST(TinyHttpd, HeaderBlockHasADeadline)
{
    SteppedSilenceClock clock;
    LocalHttpServer http(2);
    http.Handle("/", Named("root"));
    // Four such steps pass the deadline, while three steps that are 2 ms shorter stay below it.
    // With a deadline of 10000 the step would be 2501, and three steps of 2499 make 7497.
    const uint64_t step = inet::HTTP_HEADER_DEADLINE_MS / 4 + 1;

    RawHttpClient in_time(http.Port());
    const std::string request = GetRequest("/in-time");
    // These first bytes start the deadline.
    in_time.Send(request.substr(0, 3));
    for(int i = 0; i < 3; i++)
    {
        clock.Advance(step - 2); // three steps stay below the deadline
        in_time.Send(request.substr(3 + i, 1));
    }
    // The loop has sent bytes 3, 4 and 5 one at a time, so the rest begins at 6.
    in_time.Send(request.substr(6));
    EXPECT_EQ(BodyOf(in_time.ReadUntilClose()), "root /in-time|");

    // The server may see the first byte late, so its deadline may come later: trickle on until it
    // passes.
    RawHttpClient trickling(http.Port(), 2 * inet::HTTP_SILENCE_CHECK_MS);
    // Contains no line end, so the header block can never be completed and only the deadline can
    // end it.
    const std::string endless = "GET /" + std::string(64, 'x');
    bool cut = false;
    for(size_t i = 0; i < endless.size() && !cut; i++)
    {
        trickling.Send(endless.substr(i, 1));
        clock.Advance(step);
        // The first four rounds skip the check, as it costs a real wait when the connection is
        // still open. By the fifth the clock has gone past the deadline as counted from the first
        // byte sent.
        cut = i >= 4 && trickling.ClosedByServer();
    }
    EXPECT_TRUE(cut);
}

// With all threads but one held in handlers, a kept-alive connection is still answered, whichever
// thread last served it and wherever it waited.
TEST(TinyHttpd, OneFreeThreadServesEveryWaitingConnection)
{
    constexpr int THREADS = 8;
    LocalHttpServer http(THREADS);
    // Seven of the eight threads will be held, so the test goes on only when exactly one is left.
    std::latch entered(THREADS - 1), release(1);
    http.Handle("/", Named("root"));
    http.Handle("/hold", Gated(entered, release, "held"));
    const std::string keep_alive = "Connection: keep-alive\r\n";
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    // Sixteen connections are each served once and kept open, so that they wait wherever the
    // server puts them.
    for(int i = 0; i < 2 * THREADS; i++)
    {
        clients.push_back(std::make_unique<RawHttpClient>(http.Port()));
        clients.back()->Send(GetRequest("/first", keep_alive));
        EXPECT_EQ(BodyOf(clients.back()->ReadAnswer()), "root /first|");
    }
    // These requests do not ask for keep-alive, so their connections close after the held answer
    // and can be read to the end below.
    for(int i = 0; i < THREADS - 1; i++)
        clients[i]->Send(GetRequest("/hold"));
    entered.wait();
    // Clients 7 to 15 have not been held. If a waiting connection were bound to the thread that
    // served it last, some of the nine could stay unanswered here.
    for(int i = THREADS - 1; i < 2 * THREADS; i++)
    {
        clients[i]->Send(GetRequest("/again", keep_alive));
        EXPECT_EQ(BodyOf(clients[i]->ReadAnswer()), "root /again|") << i;
    }
    release.count_down();
    for(int i = 0; i < THREADS - 1; i++)
        EXPECT_EQ(BodyOf(clients[i]->ReadUntilClose()), "held");
}
