/*
 * Checks how the HTTP client follows redirects, by sending requests to local servers and comparing
 * what the caller gets with what the servers saw. Apart from the test that starts Python's server,
 * handlers are registered on a RecordingServer first, a request is then run to its end, and its
 * record is read last. That order matters: the handlers need the server's port for their Location,
 * and the record is complete only once the request has ended. Client ports in the record tell
 * connections apart, so reuse of a socket can be checked as well as method, body and headers.
 */
#include "simple/http/http.h"
#include "simple/http/multipart_body.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

using simple::Http;
using simple::HttpContext;
using simple::HttpError;
using testing_support::AsyncGet;
using testing_support::Completion;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SeenAt;
using testing_support::SendBody;
using testing_support::SendRaw;
using testing_support::SendRedirect;
using testing_support::Slices;

namespace
{
// A chain of n redirects, absolute URLs, before "end".
void ServeHops(RecordingServer& server)
{
    // The handler refers to the server it is registered on, because the absolute Location needs
    // that server's port.
    server.Handle("/hop",
                  [&server](inet::HttpResponse& r)
                  {
                      // n counts the redirects still to come: /hop?n=2 leads to n=1 and then to
                      // n=0, which answers, so a chain of 2 takes 3 requests. Text that is not a
                      // number gives 0 from atoi and ends the chain at once.
                      int n = std::atoi(testing_support::CopyOf(r.GetQueryParam("n")).c_str());
                      if(n == 0)
                          return SendBody("end")(r);
                      SendRedirect(302, server.Url("/hop?n=" + std::to_string(n - 1)))(r);
                  });
}

// A limit of m lets m + 1 redirects through: limit 1 arrives after a chain of 2 and fails on one
// of 3, and limit 0 still follows a single redirect.
TEST(HttpRedirectTest, OneMoreThanTheLimitIsFollowed)
{
    struct Case
    {
        int max_redirects, chain;
        bool followed;
    };
    // The first element has to name Case, since the list's type is deduced from it and the plain
    // braces after it have none.
    for(Case c : {Case{1, 2, true}, {1, 3, false}, {0, 1, true}, {0, 2, false}, {3, 4, true}})
    {
        SCOPED_TRACE(testing::Message() << "limit " << c.max_redirects << ", chain " << c.chain);
        RecordingServer server;
        ServeHops(server);
        Outcome outcome = AsyncGet(server.Url("/hop?n=" + std::to_string(c.chain)), nullptr,
                                   [&](std::shared_ptr<HttpContext> context)
                                   { context->options.max_redirects = c.max_redirects; });
        if(c.followed)
        {
            EXPECT_EQ(outcome.error, HttpError::success);
            EXPECT_EQ(outcome.status, 200);
            EXPECT_EQ(outcome.body, "end");
        }
        else
        {
            EXPECT_EQ(outcome.error, HttpError::too_many_redirects);
            // The 302 that went over the limit is not passed on as the status; the caller finds 0
            // beside the error.
            EXPECT_EQ(outcome.status, 0);
        }
    }
}

// A Location is a reference relative to the request's URL (RFC 3986), as servers write it.
TEST(HttpRedirectTest, RelativeLocationsResolveAgainstTheRequest)
{
    struct Case
    {
        const char* location; // PORT stands for the server's port
        const char* path;
        const char* query;
    };
    // The base is /dir/start?q=1. "next" replaces the last segment and gives /dir/next, "../up"
    // climbs out of /dir, and "?q=2" keeps the path and changes the query alone. The other
    // references drop q=1, so their expected query is empty.
    const Case cases[] = {
        {"/elsewhere", "/elsewhere", ""},
        {"next", "/dir/next", ""},
        {"../up?x=1", "/up", "x=1"},
        {"?q=2", "/dir/start", "q=2"},
        {"./a/./b/../c", "/dir/a/c", ""},
        {"//127.0.0.1:PORT/net", "/net", ""},
        {"http://127.0.0.1:PORT/absolute", "/absolute", ""},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.location);
        RecordingServer server;
        std::string location = c.location;
        // The port is known only once the server exists, so the table holds a mark of 4 characters
        // that is replaced here; locations without it stay as they are.
        if(size_t at = location.find("PORT"); at != std::string::npos)
            location.replace(at, 4, std::to_string(server.Port()));
        // Answers the targets outside /dir, such as /elsewhere and /up.
        server.Handle("/", SendBody("arrived"));
        server.Handle("/dir",
                      [location](inet::HttpResponse& r)
                      {
                          // The query is compared too, because "?q=2" leads back to /dir/start:
                          // with the path alone, that case would be redirected again and again.
                          if(testing_support::CopyOf(r.GetPath()) == "/dir/start" &&
                             testing_support::CopyOf(r.GetQuery()) == "q=1")
                              return SendRedirect(302, location)(r);
                          SendBody("arrived")(r);
                      });
        std::string body;
        EXPECT_TRUE(Http::Sync::Get(server.Url("/dir/start?q=1"), body, -1, nullptr));
        EXPECT_EQ(body, "arrived");
        // The request at the target is the last one recorded, since Get returned after its answer.
        testing_support::SeenRequest last = server.Seen().back();
        EXPECT_EQ(last.path, c.path);
        EXPECT_EQ(last.query, c.query);
    }
}

TEST(HttpRedirectTest, UnusableLocationsEndTheRequest)
{
    struct Case
    {
        const char* name;
        RecordingServer::Serve serve;
    };
    // The first case sends a redirect status with no Location at all; ftp is a scheme this client
    // does not follow, and mailto: names no host to connect to.
    const Case cases[] = {
        {"304 without Location", [](inet::HttpResponse& r) { r.SendRedirection(304, nullptr, 0); }},
        {"empty", SendRedirect(302, "")},
        {"another scheme", SendRedirect(302, "ftp://127.0.0.1:21/file")},
        {"no authority", SendRedirect(301, "mailto:someone@example.com")},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/moved", c.serve);
        Outcome outcome = AsyncGet(server.Url("/moved"), nullptr, nullptr);
        // The server did answer, with 304, 302 or 301, yet the caller gets the error and status 0
        // in place of that code.
        EXPECT_EQ(outcome.error, HttpError::invalid_redirect_location);
        EXPECT_EQ(outcome.status, 0);
    }
}

// Python's own http.server answers a folder's URL without its slash with 301 and Location: /sub/.
TEST(HttpRedirectTest, PythonServerFolderRedirectIsFollowed)
{
    testing_support::TempFolder root;
    root.Put("sub/inside.txt", "in the folder");
    // Port 0 lets the system pick a free port, which Python prints in its first line. With -u that
    // line is not held back in a buffer while the server runs.
    testing_support::ChildProcess python(
        {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.path});
    unsigned long port = python.NumberAfter("port ");
    // Without a port there is nothing to connect to, so the test stops here and shows what Python
    // printed.
    ASSERT_NE(port, 0u) << python.ReadUntil("\n", 0);
    std::string body;
    EXPECT_TRUE(Http::Sync::Get("http://127.0.0.1:" + std::to_string(port) + "/sub", body, -1, nullptr));
    // The listing of /sub/ names its files, so finding one shows that the redirect was followed to
    // the folder.
    EXPECT_NE(body.find("inside.txt"), std::string::npos) << body;
    EXPECT_TRUE(
        Http::Sync::Get("http://127.0.0.1:" + std::to_string(port) + "/sub/inside.txt", body, -1, nullptr));
    // body still held the listing, so equality also shows that Get replaces the old content and
    // does not append to it.
    EXPECT_EQ(body, "in the folder");
}

// After 303 the answer is fetched with a GET and no body (RFC 9110); the other codes repeat the
// request, a POST with its body built again.
TEST(HttpRedirectTest, SeeOtherIsFetchedWithAGet)
{
    for(int code : {301, 302, 303, 307, 308})
    {
        SCOPED_TRACE(code);
        RecordingServer server;
        server.Handle("/form", SendRedirect(code, server.Url("/result")));
        server.Handle("/result", SendBody("done"));
        std::string body;
        EXPECT_TRUE(Http::Sync::Post(server.Url("/form"), {{"field", "value"}}, body, -1, nullptr));
        EXPECT_EQ(body, "done");
        testing_support::SeenRequest result = SeenAt(server, "/result");
        if(code == 303)
        {
            EXPECT_EQ(result.method, "GET");
            EXPECT_EQ(result.body, "");
            // The prefix covers both Content-Type and Content-Length, which would describe a body
            // the GET does not have.
            EXPECT_EQ(result.header_lines.find("Content-"), std::string::npos) << result.header_lines;
        }
        else
        {
            EXPECT_EQ(result.method, "POST");
            // The value is searched for, not the whole body compared, as the boundary around it is
            // new in each build.
            EXPECT_NE(result.body.find("value"), std::string::npos);
        }
    }
}

// The redirect keeps the connection alive: the handler reads the redirected request on the very
// socket it answered, so the server's dispatcher never sees it.
TEST(HttpRedirectTest, KeptAliveRedirectToTheSameEndpointStaysOnTheSocket)
{
    // Guards followed, which the handler writes on the server's side while the test's thread waits
    // for its answer.
    std::mutex lock;
    std::string followed;
    RecordingServer server;
    server.Handle("/keep",
                  [&](inet::HttpResponse& r)
                  {
                      // From here the handler owns the raw socket: it writes both answers itself
                      // and has to close it.
                      int fd = r.TakeOver();
                      // HTTP/1.1 without Connection: close keeps the connection open, and
                      // Content-Length: 0 ends the answer at the blank line, so the client can
                      // send its next request on this socket.
                      testing_support::SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + server.Url("/after") +
                                                       "\r\nContent-Length: 0\r\n\r\n");
                      std::string next = testing_support::ReadUntil(fd, "\r\n\r\n");
                      {
                          std::lock_guard<std::mutex> hold(lock);
                          followed = next;
                      }
                      testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nafter");
                      close(fd);
                  });
    std::string body;
    EXPECT_TRUE(Http::Sync::Get(server.Url("/keep"), body, -1, nullptr));
    EXPECT_EQ(body, "after");
    std::lock_guard<std::mutex> hold(lock);
    // Comparing the full text also shows that the redirected request carries no further headers.
    EXPECT_EQ(followed, "GET /after HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                            "\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(server.Seen().size(), 1u);
}

// Every other redirect opens a new connection in the same connection object, which then goes to
// the pool under the target's endpoint.
TEST(HttpRedirectTest, OtherRedirectsReconnect)
{
    enum Target
    {
        SAME_ENDPOINT,
        OTHER_PORT
    };
    struct Case
    {
        const char* name;
        Target target;
        // A function of the location, because the target's port is not known until its server runs
        // inside the loop.
        std::function<RecordingServer::Serve(const std::string& location)> answer;
    };
    const Case cases[] = {
        {"HTTP/1.0", SAME_ENDPOINT,
         [](const std::string& to)
         { return SendRaw("HTTP/1.0 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"); }},
        {"Connection: close", SAME_ENDPOINT, [](const std::string& to) { return SendRedirect(307, to); }},
        {"another port", OTHER_PORT, [](const std::string& to) { return SendRedirect(302, to); }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer origin, other;
        // A reference, so that for SAME_ENDPOINT both handlers end up on the one origin server.
        RecordingServer& target = c.target == SAME_ENDPOINT ? origin : other;
        target.Handle("/after", SendBody("arrived"));
        origin.Handle("/start", c.answer(target.Url("/after")));
        std::string body;
        EXPECT_TRUE(Http::Sync::Get(origin.Url("/start"), body, -1, nullptr));
        EXPECT_EQ(body, "arrived");
        // The client's port identifies its connection: a different port at the target means a new
        // socket.
        uint16_t redirected_on = SeenAt(target, "/after").client_port;
        EXPECT_NE(redirected_on, SeenAt(origin, "/start").client_port);

        // Seeing the same client port again means the connection opened for the redirect came from
        // the pool. With another port, that works only if it was stored under the target and not
        // under the origin.
        EXPECT_TRUE(Http::Sync::Get(target.Url("/after?again"), body, -1, nullptr));
        EXPECT_EQ(target.ClientPorts().back(), redirected_on);
    }
}

TEST(HttpRedirectTest, RangeIsNotRepeatedAndOffsetsStartAgain)
{
    RecordingServer server;
    // The redirect has a body of its own, so that the slices of both answers can be seen.
    server.Handle("/start", SendRedirect(302, server.Url("/final"), "moved"));
    server.Handle("/final", SendBody("final body"));
    Slices slices;
    std::vector<int> statuses;
    Completion done;
    auto context = HttpContext::create(
        server.Url("/start"),
        [&](HttpContext*, int status)
        {
            statuses.push_back(status);
            return true;
        },
        slices.Callback(), done.Callback());
    context->request.set_range(1024);
    Http::Async::Operate(context);
    // The callbacks fill statuses and slices, which are locals here, so the test has to wait
    // before it reads them or returns.
    Outcome outcome = done.Wait();
    EXPECT_EQ(outcome.status, 200);
    // The status callback also runs for the redirect, so a caller sees 302 before the final 200.
    EXPECT_EQ(statuses, (std::vector<int>{302, 200}));
    // Both bodies, each from range_start.
    EXPECT_EQ(slices.offsets, (std::vector<uint64_t>{1024, 1024}));
    EXPECT_EQ(slices.pieces, (std::vector<std::string>{"moved", "final body"}));
    EXPECT_NE(SeenAt(server, "/start").header_lines.find("Range: bytes=1024-\r\n"), std::string::npos);
    // The complete header block is compared, which proves that no Range went along, although the
    // slices of this answer were numbered from 1024 too.
    EXPECT_EQ(SeenAt(server, "/final").header_lines,
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nConnection: keep-alive\r\n");
}

TEST(HttpRedirectTest, RedirectedPostIsBuiltAgainWithANewBoundary)
{
    RecordingServer server;
    server.Handle("/start", SendRedirect(307, server.Url("/final")));
    server.Handle("/final", SendBody("posted"));
    // Counts the provider's calls: the first body holds "provided 1", and the one built for the
    // redirect holds "provided 2".
    int provided = 0;
    std::vector<simple::MultipartBodyItem> items = {
        {"note", "text"},
        {"file", "data.bin",
         [&](std::string& content)
         {
             content = "provided " + std::to_string(++provided);
             return true;
         }},
    };
    std::string body;
    EXPECT_TRUE(Http::Sync::Post(server.Url("/start"), items, body, -1, nullptr));
    EXPECT_EQ(body, "posted");
    EXPECT_EQ(provided, 2);
    testing_support::SeenRequest first = SeenAt(server, "/start"), second = SeenAt(server, "/final");
    EXPECT_EQ(second.method, "POST");
    // Without this check, a first request lacking a boundary would pass the comparison below.
    ASSERT_NE(testing_support::BoundaryOf(first), "");
    EXPECT_NE(testing_support::BoundaryOf(first), testing_support::BoundaryOf(second));
    // Fixed content takes the provider's place, since building the expected body would otherwise
    // call it again and yield "provided 3".
    items[1].provider = nullptr;
    items[1].content = "provided 2";
    EXPECT_EQ(second.body, simple::MultipartBody(items, testing_support::BoundaryOf(second)));
}
} // namespace
