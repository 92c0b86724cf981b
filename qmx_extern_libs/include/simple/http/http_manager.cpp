#include "simple/http/http_manager.h"

#include "simple/http/log_text.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"

#include <chrono>

namespace simple
{
namespace
{
// A pooled connection idle this long or longer is dropped when it is next taken.
constexpr int64_t POOL_IDLE_LIMIT_US = 60001000;

struct CompletionWrap
{
    // Weak: a request still running when its manager's owner lets go must not keep the manager,
    // whose I/O context holds the request, alive for ever; nor the connection, which holds this
    // completion through its context, so a request dropped unrun frees both.
    std::weak_ptr<HttpManager> manager;
    std::weak_ptr<HttpConnection> connection;
    HttpContext::OnComplete caller;
};

void LogTaken(const HttpConnection& connection, bool from_pool, size_t pool_size)
{
    SMP_HTTP::Debug("get_http_client, {}, from pool:{}, pool size:{}", _details::ConnectionLabel{&connection},
                    from_pool, pool_size);
}
} // namespace

HttpManager::HttpManager() : _tls(boost::asio::ssl::context::tls_client)
{
    boost::system::error_code error;
    _tls.set_default_verify_paths(error);
    if(error)
        SMP_HTTP::Critical("HttpManager: no default trust store: {}", error.message());
    _tls.set_verify_mode(boost::asio::ssl::verify_peer);
}

HttpManager::~HttpManager()
{
    // A worker stopped from its own thread may still be leaving the I/O context, which goes with us.
    if(_retiring)
        _retiring->wait_stopped();
}

void HttpManager::start_work_thread()
{
    std::shared_ptr<IOContextWorker> retiring;
    {
        std::lock_guard<std::mutex> hold(_worker_lock);
        retiring = std::move(_retiring);
    }
    // The new thread restarts the I/O context, which the old one must have left.
    if(retiring)
        retiring->wait_stopped();
    std::shared_ptr<IOContextWorker> replaced,
        worker = IOContextWorker::Create(_io, [this] { _jobs.RunAll(); });
    std::lock_guard<std::mutex> hold(_worker_lock);
    replaced = std::exchange(_worker, std::move(worker));
}

void HttpManager::stop_work_thread()
{
    std::shared_ptr<IOContextWorker> worker;
    {
        // One step: the worker is retiring the moment it stops being the worker, so that its own
        // thread stays the work thread throughout and thread_safe without a worker waits for it.
        std::lock_guard<std::mutex> hold(_worker_lock);
        worker = std::move(_worker);
        if(worker)
            _retiring = worker;
    }
    if(!worker)
    {
        SMP_HTTP::Critical("stop_work_thread, but the worker is empty!");
        return;
    }
    worker->stop(); // joins, unless called from the worker itself
    if(worker->thread_id() == std::this_thread::get_id())
        return;
    std::lock_guard<std::mutex> hold(_worker_lock);
    if(_retiring == worker)
        _retiring.reset();
}

bool HttpManager::_HandToWorker(PendingJobs::Job job)
{
    std::shared_ptr<IOContextWorker> retiring;
    {
        // Under the lock: a stop takes the worker away before it stops it, so a job queued here is
        // one its worker runs, in its loop or as it leaves.
        std::lock_guard<std::mutex> hold(_worker_lock);
        if(_worker)
        {
            boost::asio::post(_io, _jobs.Add(std::move(job)));
            return true;
        }
        retiring = _retiring;
    }
    // Until it has left, the stopping worker may still be in a handler that uses the same state.
    if(retiring)
        retiring->wait_stopped();
    return false;
}

bool HttpManager::has_worker() const
{
    std::lock_guard<std::mutex> hold(_worker_lock);
    return bool(_worker);
}

bool HttpManager::in_work_thread() const
{
    std::lock_guard<std::mutex> hold(_worker_lock);
    return (_worker && _worker->is_current_thread()) || (_retiring && _retiring->is_current_thread());
}

void HttpManager::_WarnIfOffWorker() const
{
    if(!in_work_thread())
        SMP_HTTP::Critical("current is NOT managed working thread!");
}

std::shared_ptr<HttpConnection> HttpManager::execute(std::shared_ptr<HttpContext> context)
{
    if(!has_worker())
    {
        SMP_HTTP::Critical("HttpManager::execute without working thread!");
        return nullptr;
    }
    std::shared_ptr<HttpConnection> connection = get_http_connection(context->request.url.endpoint());
    _StartOnWorker(connection, std::move(context));
    return connection;
}

void HttpManager::_StartOnWorker(const std::shared_ptr<HttpConnection>& connection,
                                 std::shared_ptr<HttpContext> context)
{
    _WrapCompletion(*context, connection);
    // The start runs on the worker, so nothing of a connection is ever touched by two threads; the
    // caller does not wait for it, which would cost a second hand-off between the threads.
    auto start = [connection, context = std::move(context)] { connection->execute(context); };
    if(in_work_thread())
        start();
    else
        boost::asio::post(_io, std::move(start));
}

void HttpManager::_WrapCompletion(HttpContext& context, const std::shared_ptr<HttpConnection>& connection)
{
    auto wrap = std::make_shared<CompletionWrap>(
        CompletionWrap{shared_from_this(), connection, std::move(context.callback.on_complete)});
    context.callback.on_complete =
        [wrap](HttpContext* owner, const std::error_code& error, int status, const std::string& body)
    {
        std::shared_ptr<CompletionWrap> hold = wrap; // the closure goes when the caller's is put back
        // The connection ending the request is running, so it is still there.
        std::shared_ptr<HttpConnection> connection = hold->connection.lock();
        SMP_HTTP::Debug("HttpManager => ({}) Finished:{}, error:{}, http:{}, content:{}",
                        _details::ConnectionLabel{connection.get()}, _details::UrlText{owner->request.url},
                        _details::ErrorText{error}, status, owner->response.content_length);
        std::shared_ptr<HttpManager> manager = hold->manager.lock();
        // A request on the caller's thread pools its connection once unbound (execute_here): taken
        // at once by another thread, it must not be still in use by this one.
        if(manager && connection && !connection->runs_here())
            manager->recycle_http_connection(connection);
        owner->callback.on_complete = hold->caller;
        if(hold->caller)
            hold->caller(owner, error, status, body);
    };
}

std::shared_ptr<HttpConnection> HttpManager::execute_here(const std::shared_ptr<HttpContext>& context,
                                                          std::optional<HttpConnection::SteadyTime> cancel_at)
{
    const HttpContext& ctx = *context;
    if(ctx.callback.on_status || ctx.callback.on_data || ctx.request.method == "POST" ||
       !ctx.request.message.body().empty() || !has_worker() || in_work_thread())
        return nullptr;
    size_t pool_size;
    std::shared_ptr<HttpConnection> connection = _TakePooled(ctx.request.url.endpoint(), pool_size);
    if(!connection)
        return nullptr;
    LogTaken(*connection, true, pool_size);
    // Still ending its last request on the worker (pooled, not yet unbound): there it goes next.
    if(connection->is_bound())
    {
        _StartOnWorker(connection, context);
        return connection;
    }
    _WrapCompletion(*context, connection);
    if(connection->execute_here(context, cancel_at))
        _Pool(connection, ctx.request.url.endpoint());
    return connection;
}

std::shared_ptr<HttpConnection> HttpManager::_TakePooled(const std::string& endpoint, size_t& pool_size)
{
    std::shared_ptr<HttpConnection> connection;
    std::lock_guard<std::mutex> hold(_pool_lock);
    auto found = _pool.find(endpoint);
    if(found != _pool.end() && !found->second.empty())
    {
        std::shared_ptr<HttpConnection> oldest = std::move(found->second.front());
        found->second.pop_front();
        _pool_size--;
        using namespace std::chrono;
        if(duration_cast<microseconds>(WallClockNow() - oldest->last_active()).count() < POOL_IDLE_LIMIT_US)
            connection = std::move(oldest);
        else
            SMP_HTTP::Debug("find a expired http connection in the pool, drop it & create new one");
    }
    pool_size = _pool_size;
    return connection;
}

std::shared_ptr<HttpConnection> HttpManager::get_http_connection(const std::string& endpoint)
{
    size_t pool_size;
    std::shared_ptr<HttpConnection> connection = _TakePooled(endpoint, pool_size);
    bool from_pool = bool(connection);
    if(!connection)
        connection = std::make_shared<HttpConnection>(_io, _tls);
    LogTaken(*connection, from_pool, pool_size);
    return connection;
}

void HttpManager::recycle_http_connection(const std::shared_ptr<HttpConnection>& connection)
{
    _WarnIfOffWorker();
    _Pool(connection, connection->endpoint());
}

void HttpManager::_Pool(const std::shared_ptr<HttpConnection>& connection, const std::string& endpoint)
{
    if(!connection->is_reusable())
        return;
    size_t pool_size;
    {
        std::lock_guard<std::mutex> hold(_pool_lock);
        _pool[endpoint].push_back(connection);
        pool_size = ++_pool_size;
    }
    SMP_HTTP::Debug("recycle_http_client, {}, pool size:{}", _details::ConnectionLabel{connection.get()},
                    pool_size);
}

std::shared_ptr<SteadyTimer> HttpManager::create_thread_timer(long long interval_ms, TimerHandler handler)
{
    auto timer = std::make_shared<SteadyTimer>(_io);
    _WaitTimer(interval_ms, std::move(handler), timer);
    return timer;
}

void HttpManager::_WaitTimer(long long interval_ms, TimerHandler handler,
                             const std::shared_ptr<SteadyTimer>& timer)
{
    timer->expires_after(std::chrono::milliseconds(interval_ms));
    // Weak: a step still queued when the last owner lets go (a cancel whose step has not run yet,
    // the process's exit) must not keep the manager, whose I/O context holds the step, for ever.
    timer->async_wait(
        [weak = weak_from_this(), interval_ms, handler = std::move(handler),
         timer](const boost::system::error_code& error) mutable
        {
            if(std::shared_ptr<HttpManager> self = weak.lock())
                self->_thread_timer_func(error, interval_ms, std::move(handler), timer);
        });
}

void HttpManager::_thread_timer_func(const boost::system::error_code& error, long long interval_ms,
                                     TimerHandler handler, const std::shared_ptr<SteadyTimer>& timer)
{
    if(error == boost::asio::error::operation_aborted || timer->cancelled())
        return;
    bool running;
    {
        std::lock_guard<std::mutex> hold(_worker_lock);
        running = _worker && _worker->is_running();
    }
    if(running)
        handler(error);
    // A cancel from inside the handler finds no wait to abort.
    if(!timer->cancelled())
        _WaitTimer(interval_ms, std::move(handler), timer);
}
} // namespace simple
