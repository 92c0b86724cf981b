#include "simple/http/http_manager.h"

#include "simple/http/http.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

using simple::Http;
using simple::HttpContext;
using simple::HttpManager;
using testing_support::ClientLog;
using testing_support::Completion;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SendBody;
using testing_support::SendRaw;

namespace
{
std::string Get(const std::string& url)
{
    std::string body;
    EXPECT_TRUE(Http::Sync::Get(url, body, -1, nullptr)) << url;
    return body;
}

// The server saw the last request on another connection than the first.
bool LastCameOnAnotherConnection(const RecordingServer& server)
{
    std::vector<uint16_t> ports = server.ClientPorts();
    return ports.size() >= 2 && ports.back() != ports.front();
}

TEST(HttpPoolTest, RequestsToOneEndpointShareOneConnection)
{
    RecordingServer server;
    server.Handle("/text", SendBody("pooled"));
    std::string port = std::to_string(server.Port());
    Get(server.Url("/text"));
    Get(server.Url("/text?again"));
    Get("HTTP://127.0.0.1:" + port + "/text/upper-case-scheme");
    std::vector<uint16_t> ports = server.ClientPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
}

// The scheme's port written or left out makes one endpoint. Port 80 needs an address of its own: a
// free one of 127.18.0.0/24.
TEST(HttpPoolTest, DefaultPortWrittenOrNotIsOneEndpoint)
{
    std::vector<uint16_t> ports;
    std::mutex lock;
    testing_support::LambdaEndpoint endpoint("/text",
                                             [&](inet::HttpResponse& r, const inet::HttpEndpoint&)
                                             {
                                                 {
                                                     std::lock_guard<std::mutex> hold(lock);
                                                     ports.push_back(r.GetPeer().GetPort());
                                                 }
                                                 r.Send("80", 2, "text/plain", 0, true);
                                                 return true;
                                             });
    inet::TinyHttpd server;
    server.AddEndpoint(&endpoint);
    std::string host;
    for(uint32_t last = 1; last < 64 && host.empty(); last++)
    {
        inet::InetAddr address = testing_support::LoopbackAddress(80);
        address.sin_addr.s_addr = htonl(0x7F120000 | last);
        if(server.Start(&address, 1, 2))
            host = "127.18.0." + std::to_string(last);
    }
    if(host.empty())
        GTEST_SKIP() << "no address of 127.18.0.0/24 is free for port 80";
    // A pool of its own: a connection left from an earlier run to this address would be stale.
    auto manager = std::make_shared<HttpManager>();
    manager->start_work_thread();
    for(const std::string& url : {"http://" + host + "/text", "http://" + host + ":80/text"})
    {
        Completion done;
        manager->execute(HttpContext::create(url, nullptr, nullptr, done.Callback()));
        EXPECT_EQ(done.Wait().body, "80") << url;
    }
    manager->stop_work_thread();
    server.Stop();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1], ports[0]);
}

TEST(HttpPoolTest, IdleLimitEdge)
{
    testing_support::SteppedWallClock clock;
    RecordingServer server;
    server.Handle("/text", SendBody("idle"));
    Get(server.Url("/text"));
    clock.Step(60000); // idle 60.000 s: still taken
    Get(server.Url("/text"));
    clock.Step(60001); // idle 60.001 s: dropped
    Get(server.Url("/text"));
    std::vector<uint16_t> ports = server.ClientPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_NE(ports[2], ports[0]);
}

// The fault these guard against: a connection the server closes after its answer, pooled anyway,
// fails the next request on it.
TEST(HttpPoolTest, AnswersThatCloseTheConnectionLeaveItOutOfThePool)
{
    struct Case
    {
        const char* name;
        RecordingServer::Serve serve;
    };
    const Case cases[] = {
        {"Connection: close", SendBody("closing", false)},
        {"HTTP/1.0 without keep-alive", SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold")},
        {"body ended by the close", SendRaw("HTTP/1.1 200 OK\r\n\r\nuntil the close")},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/closing", c.serve);
        server.Handle("/next", SendBody("next"));
        Get(server.Url("/closing"));
        EXPECT_EQ(Get(server.Url("/next")), "next");
        EXPECT_TRUE(LastCameOnAnotherConnection(server));
    }
}

// Each failure takes a healthy pooled connection with it; the next request opens another.
TEST(HttpPoolTest, FailedRequestsReleaseTheirConnection)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<HttpContext>(const std::string& url, Completion& done)> run;
        simple::HttpError error;
    };
    auto refusing_status = [](const std::string& url, Completion& done)
    {
        auto context = HttpContext::create(
            url, [](HttpContext*, int) { return false; }, nullptr, done.Callback());
        Http::Async::Operate(context);
        return context;
    };
    auto refusing_slice = [](const std::string& url, Completion& done)
    {
        return Http::Async::Get(
            url, [](HttpContext*, uint64_t, std::string_view&) { return false; }, done.Callback(), nullptr);
    };
    auto run_twice = [](const std::string& url, Completion& done)
    {
        Completion first;
        auto context = HttpContext::create(url, nullptr, nullptr, first.Callback());
        Http::Async::Operate(context);
        first.Wait();
        context->callback.on_complete = done.Callback(); // not initialised again
        Http::Async::Operate(context);
        return context;
    };
    const Case cases[] = {
        {"on_status refuses", refusing_status, simple::HttpError::canceled_by_upper_layer},
        {"on_data refuses", refusing_slice, simple::HttpError::canceled_by_upper_layer},
        {"a completed context runs again", run_twice, simple::HttpError::invalid_request},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/text", SendBody("healthy"));
        Get(server.Url("/text?first"));
        Completion done;
        std::shared_ptr<HttpContext> context = c.run(server.Url("/text?failing"), done);
        Outcome outcome = done.Wait();
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.status, 0);
        Get(server.Url("/text?after"));
        EXPECT_TRUE(LastCameOnAnotherConnection(server));
    }
}

class ManagerTest : public testing::Test
{
protected:
    std::shared_ptr<HttpManager> manager = std::make_shared<HttpManager>();

    ~ManagerTest() override
    {
        if(manager->has_worker())
            manager->stop_work_thread();
    }
};

// One timer cancels itself from its handler at its third call; the other, still repeating, shows
// time going on.
TEST_F(ManagerTest, ThreadTimerRepeatsOnTheWorkerUntilCancelled)
{
    manager->start_work_thread();
    std::atomic<int> calls{0}, off_worker{0};
    std::shared_ptr<simple::SteadyTimer> timer; // set on the worker, before the handler can run
    manager->thread_safe(
        [&]
        {
            timer = manager->create_thread_timer(2,
                                                 [&](const boost::system::error_code&)
                                                 {
                                                     off_worker += !manager->in_work_thread();
                                                     if(++calls == 3)
                                                         timer->cancel();
                                                 });
            return 0;
        });
    // Ten of its ticks after the third call; a timer that missed its cancel goes on meanwhile.
    std::atomic<int> ticks_after{0};
    std::promise<void> later;
    std::shared_ptr<simple::SteadyTimer> clock =
        manager->create_thread_timer(2,
                                     [&](const boost::system::error_code&)
                                     {
                                         if(calls >= 3 && ++ticks_after == 10)
                                             later.set_value();
                                     });
    later.get_future().wait();
    manager->thread_safe([&] { return clock->cancel(); });
    // The cancelled wait's step is queued before this one, and runs first.
    manager->thread_safe([] { return 0; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(off_worker, 0);
}

// The callback that stops the worker is still on the work thread until it returns: what it does
// after the stop must not be taken for a call from outside.
TEST_F(ManagerTest, StopFromACallbackReturnsAtOnceAndTheManagerRunsAgain)
{
    RecordingServer server;
    server.Handle("/text", SendBody("again"));
    manager->start_work_thread();
    std::promise<bool> stopped;
    auto context = HttpContext::create(server.Url("/text"), nullptr, nullptr,
                                       [&](HttpContext*, const std::error_code&, int, const std::string&)
                                       {
                                           manager->stop_work_thread();
                                           stopped.set_value(manager->in_work_thread());
                                       });
    ASSERT_TRUE(manager->execute(context));
    EXPECT_TRUE(stopped.get_future().get());
    EXPECT_FALSE(manager->has_worker());
    EXPECT_FALSE(manager->execute(HttpContext::create(server.Url("/text"), nullptr, nullptr, nullptr)));

    manager->start_work_thread();
    Completion done;
    ASSERT_TRUE(
        manager->execute(HttpContext::create(server.Url("/text"), nullptr, nullptr, done.Callback())));
    EXPECT_EQ(done.Wait().body, "again");
}

TEST_F(ManagerTest, WithoutWorkerNothingRuns)
{
    ClientLog log;
    bool called = false;
    auto context = HttpContext::create("http://127.0.0.1:1/", nullptr, nullptr,
                                       [&](HttpContext*, const std::error_code&, int, const std::string&)
                                       { called = true; });
    EXPECT_FALSE(manager->execute(context));
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.Has("HttpManager::execute without working thread!"));
    manager->stop_work_thread();
    EXPECT_TRUE(log.Has("stop_work_thread, but the worker is empty!"));
}

TEST_F(ManagerTest, ThreadSafeRunsOnTheWorkerAndRethrows)
{
    manager->start_work_thread();
    EXPECT_TRUE(manager->thread_safe([&] { return manager->in_work_thread(); }));
    EXPECT_FALSE(manager->in_work_thread());
    EXPECT_THROW(manager->thread_safe([]() -> int { throw std::runtime_error("from the worker"); }),
                 std::runtime_error);
    // Inline on the worker itself.
    EXPECT_EQ(manager->thread_safe([&] { return manager->thread_safe([] { return 7; }); }), 7);
}

// The worker is held in a job while another thread asks for a job of its own and a stop comes:
// the caller must get its answer, computed after the held job (whose state it reads), whichever
// way the stop went; a job the worker runs as it leaves is still on the work thread.
TEST_F(ManagerTest, ThreadSafeReturnsWhenTheWorkerStopsMeanwhile)
{
    for(bool stop_from_worker : {false, true})
        for(int round = 0; round < 10; ++round)
        {
            SCOPED_TRACE(stop_from_worker ? "stopped from the held job" : "stopped from a third thread");
            manager->start_work_thread();
            std::latch held(1), release(1);
            int state = 0; // the worker's
            std::thread::id worker;
            boost::asio::post(manager->io_context(),
                              [&]
                              {
                                  worker = std::this_thread::get_id();
                                  if(stop_from_worker)
                                      manager->stop_work_thread();
                                  held.count_down();
                                  release.wait();
                                  state = 1;
                              });
            held.wait();
            std::future<int> answer = std::async(std::launch::async,
                                                 [&]
                                                 {
                                                     return manager->thread_safe(
                                                         [&]
                                                         {
                                                             const bool on_worker =
                                                                 std::this_thread::get_id() == worker;
                                                             EXPECT_EQ(manager->in_work_thread(), on_worker);
                                                             return state + 1;
                                                         });
                                                 });
            std::thread stopper(
                [&]
                {
                    if(!stop_from_worker)
                        manager->stop_work_thread();
                });
            release.count_down();
            EXPECT_EQ(answer.get(), 2);
            stopper.join();
            EXPECT_FALSE(manager->has_worker());
        }
}

// A job that checked it is on the work thread and then acts on that (a table only the work thread
// may change) must still be on it when a stop takes the worker away mid-job: there is no moment
// between "the worker" and "the worker that is stopping".
TEST_F(ManagerTest, AJobStaysOnTheWorkThreadWhileAStopTakesItsWorker)
{
    for(int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        manager->start_work_thread();
        std::latch held(1);
        std::atomic<int> lost{0};
        boost::asio::post(manager->io_context(),
                          [&]
                          {
                              held.count_down();
                              while(manager->has_worker())
                                  std::this_thread::yield();
                              for(int i = 0; i < 1000; ++i)
                                  lost += !manager->in_work_thread();
                          });
        held.wait();
        manager->stop_work_thread();
        EXPECT_EQ(lost, 0);
        EXPECT_FALSE(manager->in_work_thread());
    }
}

TEST_F(ManagerTest, ThreadSafeWithoutWorkerRunsOnTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(manager->thread_safe([] { return std::this_thread::get_id(); }), caller);
    manager->start_work_thread();
    manager->stop_work_thread();
    EXPECT_EQ(manager->thread_safe([] { return std::this_thread::get_id(); }), caller);
    EXPECT_THROW(manager->thread_safe([]() -> int { throw std::runtime_error("inline"); }),
                 std::runtime_error);
}
} // namespace
