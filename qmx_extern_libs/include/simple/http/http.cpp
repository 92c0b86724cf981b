#include "simple/http/http.h"

#include "simple/http/http_error.h"
#include "simple/http/http_result_cache.h"
#include "simple/logger.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace simple
{
namespace
{
// The process-wide manager. At exit its worker is stopped and joined before the manager goes: a
// request still running holds the manager, and its next step must not meet the statics that exit
// destroys after this one.
struct ProcessManager
{
    std::shared_ptr<HttpManager> manager;

    ProcessManager()
    {
        // What the worker uses until it stops is made first, so it is destroyed after the manager:
        // the log channel, the caches, and Boost's table that turns its codes into std ones.
        SMP_HTTP::SingleInstance();
        HttpErrorCategory::SingleInstance();
        HttpResultCache::Singletone();
        for(const boost::system::error_category* category :
            {&boost::asio::error::get_ssl_category(), &boost::system::system_category(),
             &boost::system::generic_category()})
            static_cast<void>(std::error_code(boost::system::error_code(0, *category)));
        manager = std::make_shared<HttpManager>();
    }
    ~ProcessManager()
    {
        if(manager->has_worker())
            manager->stop_work_thread();
    }
};

// The end of a Sync request, told by its completion on whichever thread runs it. Unlike a
// promise's, telling it makes no system call when nobody waits yet, as when the request ran on the
// caller's own thread.
class SyncEnd
{
public:
    void Set(bool ok)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _ok = ok;
        }
        _ended.notify_all();
    }
    // Whether the end has come by deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _ended.wait_until(hold, deadline, [this] { return _ok.has_value(); });
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _ended.wait(hold, [this] { return _ok.has_value(); });
        return *_ok;
    }

private:
    std::mutex _lock;
    std::condition_variable _ended;
    std::optional<bool> _ok;
};

std::shared_ptr<HttpContext> PostContext(const std::string& url, const std::vector<MultipartBodyItem>& items,
                                         HttpContext::OnComplete on_complete)
{
    std::shared_ptr<HttpContext> context = HttpContext::create(url, nullptr, nullptr, std::move(on_complete));
    context->init("POST", nullptr);
    context->request.items = items;
    return context;
}

template <typename A> void Apply(const A& adjust, const std::shared_ptr<HttpContext>& context)
{
    if(adjust)
        adjust(context);
}
} // namespace

std::shared_ptr<HttpManager> Http::RTM()
{
    static std::mutex start_lock;
    static const ProcessManager process;
    std::lock_guard<std::mutex> hold(start_lock); // two first callers must not start two workers
    if(!process.manager->has_worker())
    {
        process.manager->start_work_thread();
        process.manager->thread_safe([] { pthread_setname_np(pthread_self(), Http::PROCESS_WORKER_NAME); });
    }
    return process.manager;
}

bool Http::Sync::Operate(std::shared_ptr<HttpContext> context, std::string& body, long long timeout_ms)
{
    // Shared: the worker may still hold the completion for a moment after this call has returned.
    auto end = std::make_shared<SyncEnd>();
    HttpContext::OnComplete previous = std::move(context->callback.on_complete);
    context->callback.on_complete =
        [end, &body](HttpContext*, const std::error_code& error, int status, const std::string& text)
    {
        bool ok = status == 200 && error.value() == 0;
        if(ok)
            body = text;
        end->Set(ok);
    };
    std::optional<HttpConnection::SteadyTime> cancel_at;
    if(timeout_ms >= 0)
        cancel_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Over a kept connection the request runs here, and has mostly ended when execute_here returns.
    std::shared_ptr<HttpManager> manager = RTM();
    std::shared_ptr<HttpConnection> connection = manager->execute_here(context, cancel_at);
    if(!connection)
        connection = manager->execute(context);
    if(!connection)
    {
        context->callback.on_complete = std::move(previous);
        return false;
    }
    if(cancel_at && !end->WaitUntil(*cancel_at))
    {
        SMP_HTTP::Warn("Sync::Operate::Timeout!");
        connection->cancel_request(context);
    }
    bool ok = end->Wait();
    // Ended: the worker is done with the callback, and a later run must not call into this frame.
    context->callback.on_complete = std::move(previous);
    return ok;
}

bool Http::Sync::Get(const std::string& url, std::string& body, long long timeout_ms, Adjust adjust)
{
    std::shared_ptr<HttpContext> context = HttpContext::create(url, nullptr, nullptr, nullptr);
    Apply(adjust, context);
    return Operate(context, body, timeout_ms);
}

std::optional<std::string> Http::Sync::Get(const std::string& url, long long timeout_ms, Adjust adjust)
{
    std::string body;
    if(Get(url, body, timeout_ms, std::move(adjust)))
        return body;
    return std::nullopt;
}

bool Http::Sync::Post(const std::string& url, const std::vector<MultipartBodyItem>& items, std::string& body,
                      long long timeout_ms, Adjust adjust)
{
    std::shared_ptr<HttpContext> context = PostContext(url, items, nullptr);
    Apply(adjust, context);
    return Operate(context, body, timeout_ms);
}

std::shared_ptr<HttpContext> Http::Async::Get(const std::string& url, const HttpContext::OnData& on_data,
                                              const HttpContext::OnComplete& on_complete,
                                              const Adjust& adjust)
{
    std::shared_ptr<HttpContext> context = HttpContext::create(url, nullptr, on_data, on_complete);
    Apply(adjust, context);
    Operate(context);
    return context;
}

std::shared_ptr<HttpContext> Http::Async::Post(const std::string& url,
                                               const std::vector<MultipartBodyItem>& items,
                                               const HttpContext::OnComplete& on_complete,
                                               const Adjust& adjust)
{
    std::shared_ptr<HttpContext> context = PostContext(url, items, on_complete);
    Apply(adjust, context);
    Operate(context);
    return context;
}

std::shared_ptr<HttpConnection> Http::Async::Operate(std::shared_ptr<HttpContext> context)
{
    return RTM()->execute(std::move(context));
}
} // namespace simple
