#pragma once
// simple::IOContextWorker: the one thread that runs a manager's I/O context. Create starts it; it
// runs the context (restarted first, so a manager can run again after a stop) until stop. A stop
// from another thread ends and joins the thread; a stop from the worker thread itself (a request
// callback, a timer handler) hands the join to a stopping thread of its own and returns at once,
// and the worker leaves its loop when the current handler returns. A worker stopped before its
// thread started running never runs the context and is still joined. on_leave, when given, runs on
// the worker thread once it has left the context for good (also when it never ran it), before
// wait_stopped returns.
//
// Threads: stop, is_running and wait_stopped may be called from any thread.
// On failure: an exception out of a handler ends the process, as with any thread.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace simple
{
class IOContextWorker : public std::enable_shared_from_this<IOContextWorker>
{
public:
    enum RunState
    {
        CREATED = 0,
        RUNNING = 1,
        STOPPED = 2,
    };

    static std::shared_ptr<IOContextWorker> Create(boost::asio::io_context& io,
                                                   std::function<void()> on_leave = nullptr);
    ~IOContextWorker();
    IOContextWorker(const IOContextWorker&) = delete;
    IOContextWorker& operator=(const IOContextWorker&) = delete;

    void stop();
    bool is_running() const { return _state == RUNNING; }
    std::thread::id thread_id() const { return _thread_id; }
    // True on the worker's own thread until it has left the context for good, on_leave included.
    bool is_current_thread() const { return std::this_thread::get_id() == _thread_id && _state != STOPPED; }
    // Blocks until the thread has left the I/O context for good; at once on the worker thread.
    void wait_stopped() const;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::atomic<bool> _started{false}; // set by Create; the thread waits for it
    std::atomic<int> _state{CREATED};
    boost::asio::io_context& _io;
    std::function<void()> _on_leave;
    std::mutex _lock; // orders the thread's start of the context against a stop
    bool _stop_requested = false;
    std::optional<WorkGuard> _guard;
    std::thread _thread;
    std::thread::id _thread_id;

    IOContextWorker(boost::asio::io_context& io, std::function<void()> on_leave);
    void thread_func();
    // Restarts the context for the run; false when a stop came first.
    bool _Enter();
    void _Leave();
    // Releases the guard and stops the context, once; false when a stop came before.
    bool _RequestStop();
    void _Join();
};
} // namespace simple
