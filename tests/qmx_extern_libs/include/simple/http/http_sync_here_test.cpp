// Synchronous requests over a kept connection run on the caller's thread: they end while the
// worker is busy, share the pool with asynchronous requests, and keep the time-outs, the cancel,
// the redirects and the failures of a request the worker runs.
#include "simple/http/http.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using simple::Http;
using simple::HttpContext;
using testing_support::AsyncGet;
using testing_support::ClientLog;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SendBody;
using testing_support::SendRaw;
using testing_support::TestPki;
using testing_support::TlsFront;

namespace
{
// Keeps the process-wide worker inside one job until released, or for at most 5 s: a request
// that ends while it is held ran on another thread.
class HeldWorker
{
public:
    HeldWorker()
    {
        boost::asio::post(Http::RTM()->io_context(),
                          [this, release = _release.get_future()]
                          {
                              _held.count_down();
                              _timed_out.set_value(release.wait_for(std::chrono::seconds(5)) !=
                                                   std::future_status::ready);
                          });
        _held.wait();
    }
    // Whether the worker was still held when released (false: it had given up first).
    bool Release()
    {
        _release.set_value();
        return !_timed_out.get_future().get();
    }

private:
    std::latch _held{1};
    std::promise<void> _release;
    std::promise<bool> _timed_out;
};

// The server, and the URL of a path on it, plain or through a TLS front that forwards each
// connection to the server over one connection of its own.
struct Endpoint
{
    RecordingServer server;
    std::unique_ptr<TlsFront> front;

    explicit Endpoint(bool tls)
    {
        if(tls)
            front = std::make_unique<TlsFront>(TestPki::Get().good, server.Port());
    }
    std::string Url(const std::string& path) const
    {
        return front ? "https://localhost:" + std::to_string(front->Port()) + path : server.Url(path);
    }
};

// The request on the kept connection stalls: the server keeps the socket and says nothing.
void StallOn(RecordingServer& server, const char* path)
{
    server.Handle(path, [&server](inet::HttpResponse& r) { server.Hold(r.TakeOver()); });
}

Http::Adjust HeaderTimeOut(uint16_t ms)
{
    return [ms](std::shared_ptr<HttpContext> context) { context->options.header_timeout_ms = ms; };
}

// The process-wide worker's thread.
pid_t WorkerThread()
{
    return Http::RTM()->thread_safe([] { return gettid(); });
}

// How often the thread has gone to sleep so far: once after each wake-up.
long Sleeps(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    ADD_FAILURE() << "no count of the thread's sleeps";
    return 0;
}

TEST(HttpSyncHereTest, SyncOverAKeptConnectionEndsWhileTheWorkerIsBusyAndSharesThePool)
{
    for(bool tls : {false, true})
    {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Endpoint endpoint(tls);
        endpoint.server.Handle("/text", SendBody("kept"));
        ASSERT_EQ(AsyncGet(endpoint.Url("/text"), nullptr, nullptr).status, 200); // the worker connects
        std::string body;
        {
            HeldWorker held;
            EXPECT_TRUE(Http::Sync::Get(endpoint.Url("/text"), body, 2000, nullptr));
            EXPECT_TRUE(held.Release()) << "the request waited for the worker";
        }
        EXPECT_EQ(body, "kept");
        EXPECT_EQ(AsyncGet(endpoint.Url("/text"), nullptr, nullptr).body, "kept");
        body.clear();
        EXPECT_TRUE(Http::Sync::Get(endpoint.Url("/text"), body, -1, nullptr));
        EXPECT_EQ(body, "kept");
        std::vector<uint16_t> ports = endpoint.server.ClientPorts();
        ASSERT_EQ(ports.size(), 4u);
        EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), 4) << "one connection for all four";
        if(tls)
        {
            EXPECT_EQ(endpoint.front->Handshakes(), 1);
        }
    }
}

// The socket of a connection kept for callers' threads is watched by no reactor: the answers to
// their requests wake nobody but the caller, and the worker takes the socket back when an
// asynchronous request comes.
TEST(HttpSyncHereTest, AnswersToACallersRequestsDoNotWakeTheWorker)
{
    for(bool tls : {false, true})
    {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Endpoint endpoint(tls);
        endpoint.server.Handle("/text", SendBody("kept"));
        constexpr int ROUNDS = 60;
        for(int round = 0; round < 2; round++)
        {
            ASSERT_EQ(AsyncGet(endpoint.Url("/text"), nullptr, nullptr).body, "kept");
            pid_t worker = WorkerThread(); // and so the asynchronous request has left the connection
            long before = Sleeps(worker);
            for(int n = 0; n < ROUNDS; n++)
            {
                std::string body;
                ASSERT_TRUE(Http::Sync::Get(endpoint.Url("/text"), body, 2000, nullptr));
            }
            EXPECT_LT(Sleeps(worker) - before, ROUNDS / 4) << "the answers woke the worker";
        }
        std::vector<uint16_t> ports = endpoint.server.ClientPorts();
        EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end()).size(), 1u) << "one connection throughout";
    }
}

// Each phase still has its time-out, the facade its own, and both are met by the caller itself.
TEST(HttpSyncHereTest, TimeOutsEndAStalledRequestOnTheCallersThread)
{
    struct Case
    {
        const char* name;
        long long sync_timeout_ms;
        uint16_t header_timeout_ms;
        const char* failure; // the error check comes before the cancel's
        bool cancelled;
    };
    const Case cases[] = {
        {"header time-out", -1, 100, "failed: read response header, Operation canceled", false},
        {"facade time-out, then the header's", 50, 300, "failed: read response header, Operation canceled",
         true},
        // A kept connection's first step is the handshake's check, before anything is sent.
        {"facade time-out at once", 0, 10000, "failed: handshake, Canceled by user", true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/text", SendBody("kept"));
        StallOn(server, "/stall");
        std::string body;
        ASSERT_TRUE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
        ClientLog log;
        body = "untouched";
        {
            HeldWorker held;
            EXPECT_FALSE(Http::Sync::Get(server.Url(c.sync_timeout_ms == 0 ? "/text" : "/stall"), body,
                                         c.sync_timeout_ms, HeaderTimeOut(c.header_timeout_ms)));
            EXPECT_TRUE(held.Release()) << "the request waited for the worker";
        }
        EXPECT_EQ(body, "untouched");
        EXPECT_TRUE(log.Has(c.failure)) << log.Text();
        EXPECT_EQ(log.Has("Sync::Operate::Timeout!"), c.cancelled) << log.Text();
        // The failed connection is not pooled: the next request opens another.
        ASSERT_TRUE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
        std::vector<uint16_t> ports = server.ClientPorts();
        EXPECT_NE(ports.back(), ports.front());
    }
}

// A kept connection the server has closed fails the request that takes it, without a retry; the
// next request connects afresh. The connection was kept by the worker, or by a caller's thread
// (its socket then out of the worker's reactor), and the request meeting it is synchronous or
// asynchronous.
TEST(HttpSyncHereTest, AKeptConnectionTheServerClosedFailsItsRequestOnce)
{
    struct Case
    {
        const char* name;
        bool kept_by_caller;
        bool met_by_sync;
    };
    const Case cases[] = {
        {"kept by the worker, met by a caller", false, true},
        {"kept by a caller, met by a caller", true, true},
        {"kept by a caller, met by the worker", true, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        // Kept alive by what it says, closed by the server right after.
        server.Handle("/closing", SendRaw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        server.Handle("/text", SendBody("fresh"));
        std::string body;
        if(c.kept_by_caller)
        {
            ASSERT_TRUE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
            testing_support::DrainWorker(); // the worker has left the connection: the next runs here
        }
        ASSERT_TRUE(Http::Sync::Get(server.Url("/closing"), body, -1, nullptr));
        EXPECT_EQ(body, "ok");
        ClientLog log;
        if(c.met_by_sync)
            EXPECT_FALSE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
        else
            EXPECT_TRUE(AsyncGet(server.Url("/text"), nullptr, nullptr).error);
        // The request before may still have been ending on the worker, which then ran this one too.
        testing_support::DrainWorker();
        std::string text = log.Text();
        EXPECT_TRUE(text.find("failed: read response header") != std::string::npos ||
                    text.find("failed: write request") != std::string::npos)
            << text;
        EXPECT_TRUE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
        EXPECT_EQ(body, "fresh");
        EXPECT_EQ(server.Seen().size(), c.kept_by_caller ? 3u : 2u)
            << "the failed request was not sent again";
    }
}

// A redirect to the same endpoint stays on the caller's connection; one to another endpoint goes
// on on the worker, which connects there.
TEST(HttpSyncHereTest, RedirectsFromAKeptConnectionAreFollowed)
{
    RecordingServer other;
    other.Handle("/there", SendBody("there"));
    RecordingServer server;
    server.Handle("/text", SendBody("kept"));
    // Answers the redirect and the request that follows it on the same socket, then closes.
    server.Handle("/hop-here",
                  [](inet::HttpResponse& r)
                  {
                      int fd = r.TakeOver();
                      testing_support::SendAll(
                          fd, "HTTP/1.1 302 Found\r\nLocation: /here\r\nContent-Length: 0\r\n\r\n");
                      testing_support::ReadUntil(fd, "\r\n\r\n");
                      testing_support::SendAll(
                          fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhere");
                      close(fd);
                  });
    server.Handle("/hop-there", SendRaw("HTTP/1.1 302 Found\r\nLocation: " + other.Url("/there") +
                                        "\r\nContent-Length: 0\r\n\r\n"));
    struct Case
    {
        const char* path;
        const char* body;
    };
    for(const Case& c : {Case{"/hop-here", "here"}, Case{"/hop-there", "there"}})
    {
        SCOPED_TRACE(c.path);
        std::string body;
        ASSERT_TRUE(Http::Sync::Get(server.Url("/text"), body, -1, nullptr));
        EXPECT_TRUE(Http::Sync::Get(server.Url(c.path), body, 2000, nullptr));
        EXPECT_EQ(body, c.body);
    }
    EXPECT_EQ(other.Seen().size(), 1u);
}

// Synchronous requests on two threads race asynchronous ones on a third, all on one pool: each
// gets its own answer, and no more connections are made than requests run at once.
TEST(HttpSyncHereTest, SyncAndAsyncRequestsRaceOnOnePool)
{
    RecordingServer server;
    server.Handle("/echo", [](inet::HttpResponse& r)
                  { SendBody("answer " + testing_support::CopyOf(r.GetQueryParam("n")))(r); });
    constexpr int ROUNDS = 150;
    std::latch start{3};
    auto sync = [&](int first)
    {
        start.arrive_and_wait();
        for(int n = first; n < first + ROUNDS; n++)
        {
            std::string body;
            EXPECT_TRUE(Http::Sync::Get(server.Url("/echo?n=" + std::to_string(n)), body, 10000, nullptr));
            EXPECT_EQ(body, "answer " + std::to_string(n));
        }
    };
    std::thread one(sync, 0), two(sync, 1000);
    start.arrive_and_wait();
    for(int n = 2000; n < 2000 + ROUNDS; n++)
        EXPECT_EQ(AsyncGet(server.Url("/echo?n=" + std::to_string(n)), nullptr, nullptr).body,
                  "answer " + std::to_string(n));
    one.join();
    two.join();
    std::vector<uint16_t> ports = server.ClientPorts();
    EXPECT_EQ(ports.size(), size_t(3 * ROUNDS));
    EXPECT_LE(std::set<uint16_t>(ports.begin(), ports.end()).size(), 3u);
}
} // namespace
