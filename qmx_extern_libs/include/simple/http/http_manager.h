#pragma once
// simple::HttpManager: runs HttpContexts on one worker thread of its own. It owns the I/O
// context, the TLS client context its connections share (peer and host-name verification always
// on, trust from OpenSSL's default paths: Debian's bundle, or the file SSL_CERT_FILE names when the
// manager is made), the worker, and a pool of idle keep-alive connections keyed by endpoint
// (scheme://host:port, the port always written), oldest first. A pooled connection idle for
// 60.001 s or more (on the client's wall clock) is dropped when it is next taken. It also offers
// repeating timers on its thread and a way to run a function there and wait for the result.
//
// Threads: execute, thread_safe, create_thread_timer, start_work_thread and stop_work_thread may
// be called from any thread, execute_here from any but the worker's; a lock guards the pool. Every
// request callback runs on the worker thread, except the on_complete of a request that
// execute_here runs, which runs on the thread that called it. The last reference must not go on
// the worker thread itself (the I/O context cannot end inside its own run). Neither a pending
// timer step nor a running request holds the manager: when the last owner lets go, the I/O context
// goes with it and frees, unrun, the steps and requests still pending. thread_safe never waits for
// ever: a job the worker has not reached when it stops runs on the worker thread as it leaves, and
// without a worker (never started, or stopped) the job runs on the caller's thread once a stopping
// worker has left its loop; a start racing such a call is the caller's to order.
// On failure: execute without a worker logs and answers an empty pointer, and the request never
// runs; a failed connection is released, not pooled.
#include "simple/http/http_connection.h"
#include "simple/http/http_context.h"
#include "simple/http/io_context_worker.h"
#include "simple/http/pending_jobs.h"
#include "simple/http/steady_timer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace simple
{
class HttpManager : public std::enable_shared_from_this<HttpManager>
{
public:
    using TimerHandler = std::function<void(const boost::system::error_code&)>;

    HttpManager();
    ~HttpManager();
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // Modules post work onto the manager's thread through it.
    boost::asio::io_context& io_context() { return _io; }

    // Gives a manager without a worker its worker (not to be called on the worker thread).
    void start_work_thread();
    // Stops and releases the worker; from inside a callback it returns at once and the thread
    // ends after the callback.
    void stop_work_thread();
    bool has_worker() const;
    // True on the worker thread: in its loop, and while a stopped worker finishes its handler and
    // runs the jobs it had not reached.
    bool in_work_thread() const;

    // Runs f on the worker thread and answers its result, or rethrows what it threw; inline on
    // the worker thread, and on the caller's thread when there is no worker (see Threads).
    template <typename F> std::invoke_result_t<F&> thread_safe(F&& f);

    // Takes a pooled or new connection for the context's endpoint and starts the request on it:
    // inline on the worker thread, otherwise on the worker after execute has returned.
    std::shared_ptr<HttpConnection> execute(std::shared_ptr<HttpContext> context);
    // The synchronous facade's way for a request to an endpoint it holds a kept connection for:
    // runs the request on the calling thread over that connection, and pools it again after (see
    // HttpConnection::execute_here), so the caller waits for no other thread. Only for a request
    // whose caller's code would not run on the worker otherwise: no on_status, no on_data, no body,
    // and not from the worker thread. on_complete then runs on the calling thread, unless a
    // redirect to another endpoint took the request to the worker, or the kept connection was
    // still ending its last request there (then the request runs on the worker, as execute runs
    // it). Answers the connection that took the request, or empty (nothing done) when the request
    // does not qualify or no kept connection waits: execute it then.
    std::shared_ptr<HttpConnection> execute_here(const std::shared_ptr<HttpContext>& context,
                                                 std::optional<HttpConnection::SteadyTime> cancel_at);

    // The pool: a connection is taken on any thread, and given back on the worker thread.
    std::shared_ptr<HttpConnection> get_http_connection(const std::string& endpoint);
    void recycle_http_connection(const std::shared_ptr<HttpConnection>& connection);

    // Calls handler on the worker thread every interval_ms until the timer is cancelled (on the
    // worker thread); not while the manager has no running worker.
    std::shared_ptr<SteadyTimer> create_thread_timer(long long interval_ms, TimerHandler handler);

private:
    boost::asio::io_context _io;
    boost::asio::ssl::context _tls;
    PendingJobs _jobs; // thread_safe jobs the worker has not reached; it runs them as it leaves
    mutable std::mutex _worker_lock;
    std::shared_ptr<IOContextWorker> _worker;
    std::shared_ptr<IOContextWorker> _retiring; // stopped, maybe still in its loop
    std::mutex _pool_lock; // the pool is taken from on the caller's thread, filled on the worker's
    std::unordered_map<std::string, std::deque<std::shared_ptr<HttpConnection>>> _pool;
    size_t _pool_size = 0;

    void _WarnIfOffWorker() const;
    // Wraps the context's completion and has the worker start the request on the connection.
    void _StartOnWorker(const std::shared_ptr<HttpConnection>& connection,
                        std::shared_ptr<HttpContext> context);
    // The oldest usable connection pooled under endpoint, or empty; pool_size is what is left.
    std::shared_ptr<HttpConnection> _TakePooled(const std::string& endpoint, size_t& pool_size);
    // Pools the connection under endpoint when its last request left it reusable.
    void _Pool(const std::shared_ptr<HttpConnection>& connection, const std::string& endpoint);
    // Queues job for the worker and answers true; without a worker it answers false once a
    // stopping worker has left its loop, and the job is the caller's to run.
    bool _HandToWorker(PendingJobs::Job job);
    // Puts the manager's completion in front of the caller's: the connection goes back to the pool
    // before the caller's on_complete runs.
    void _WrapCompletion(HttpContext& context, const std::shared_ptr<HttpConnection>& connection);
    void _thread_timer_func(const boost::system::error_code& error, long long interval_ms,
                            TimerHandler handler, const std::shared_ptr<SteadyTimer>& timer);
    void _WaitTimer(long long interval_ms, TimerHandler handler, const std::shared_ptr<SteadyTimer>& timer);
};

template <typename F> std::invoke_result_t<F&> HttpManager::thread_safe(F&& f)
{
    using Result = std::invoke_result_t<F&>;
    if(in_work_thread())
        return f();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    std::future<Result> result = task->get_future();
    if(!_HandToWorker([task] { (*task)(); }))
        (*task)();
    return result.get();
}
} // namespace simple
