#include "simple/http/http.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>

namespace
{
std::latch completing(1), exiting(1);

void LetTheWorkerGoOn() { exiting.count_down(); }

// A request whose end is still running when the process exits: the worker is stopped and joined
// before exit destroys what the rest of that step uses (the log channel, the error categories).
// The completion goes on only once exit has begun.
TEST(HttpExitDeathTest, RequestRunningAtExitEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static testing_support::RecordingServer server; // made first, so it goes last
            server.Handle("/hangup", testing_support::SendRaw(""));
            simple::Http::Async::Get(
                server.Url("/hangup"), nullptr,
                [](simple::HttpContext*, const std::error_code&, int, const std::string&)
                {
                    completing.count_down();
                    exiting.wait();
                },
                nullptr);
            completing.wait();
            std::atexit(&LetTheWorkerGoOn); // runs before the manager's own exit step
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
} // namespace
