#include "simple/http/http_manager.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>

namespace
{
using simple::HttpConnection;
using simple::HttpContext;
using simple::HttpManager;
using testing_support::RecordingServer;

// What a manager leaves behind when its last owner lets go with work still pending, as at the
// process's exit: the worker stopped first, so nothing pending runs again.
TEST(HttpManagerTeardownTest, ARequestStillWaitingForItsAnswerIsFreedWithTheManager)
{
    RecordingServer server;
    std::latch asked(1);
    server.Handle("/stall",
                  [&](inet::HttpResponse& r)
                  {
                      server.Hold(r.TakeOver());
                      asked.count_down();
                  });
    const int32_t connections_before = HttpConnection::global_count;
    std::weak_ptr<HttpContext> request;
    std::weak_ptr<HttpManager> left;
    {
        auto manager = std::make_shared<HttpManager>();
        left = manager;
        manager->start_work_thread();
        auto context =
            HttpContext::create(server.Url("/stall"), nullptr, nullptr,
                                [](HttpContext*, const std::error_code&, int, const std::string&) {});
        request = context;
        ASSERT_TRUE(manager->execute(std::move(context)));
        asked.wait();
        manager->stop_work_thread();
    }
    EXPECT_TRUE(left.expired());
    EXPECT_TRUE(request.expired());
    EXPECT_EQ(HttpConnection::global_count, connections_before);
}

TEST(HttpManagerTeardownTest, ATimerStepNotRunYetDoesNotKeepTheManager)
{
    struct Case
    {
        const char* name;
        bool cancelled; // cancelled after the worker stopped: its step is queued, never to run
    };
    for(const Case c : {Case{"waiting", false}, Case{"cancelled", true}})
    {
        SCOPED_TRACE(c.name);
        std::weak_ptr<HttpManager> left;
        {
            auto manager = std::make_shared<HttpManager>();
            left = manager;
            manager->start_work_thread();
            std::shared_ptr<simple::SteadyTimer> timer =
                manager->create_thread_timer(3600000, [](const boost::system::error_code&) {});
            manager->stop_work_thread();
            if(c.cancelled)
                timer->cancel(); // no thread runs the I/O context any more
        }
        EXPECT_TRUE(left.expired());
    }
}
} // namespace
