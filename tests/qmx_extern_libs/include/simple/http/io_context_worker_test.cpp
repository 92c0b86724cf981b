#include "simple/http/io_context_worker.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>

namespace
{
// A worker stopped at once, before its thread may have begun to run the context, still ends and
// joins its thread: a thread left joinable would end the process when the worker goes.
TEST(IOContextWorkerTest, StopBeforeTheThreadRunsStillJoins)
{
    boost::asio::io_context io;
    for(int i = 0; i < 50; i++)
    {
        std::shared_ptr<simple::IOContextWorker> worker = simple::IOContextWorker::Create(io);
        worker->stop();
        EXPECT_FALSE(worker->is_running());
    }
    // The context runs again under a new worker.
    std::shared_ptr<simple::IOContextWorker> worker = simple::IOContextWorker::Create(io);
    std::promise<bool> ran;
    boost::asio::post(io, [&] { ran.set_value(worker->is_running()); });
    EXPECT_TRUE(ran.get_future().get());
}
} // namespace
