// The connection object: its life, binding a request and starting it.
#include "simple/http/http_connection.h"

#include "simple/http/http_error.h"
#include "simple/http/http_result_cache.h"
#include "simple/http/log_text.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"

#include <cassert>

namespace simple
{
namespace
{
// Room of the read buffer: Beast reads at most the free room at once, so without it a body would
// come in reads of 512 bytes.
constexpr size_t READ_AHEAD = 65536;
} // namespace

using _details::UrlText;

std::atomic<int32_t> HttpConnection::global_count{0};

HttpConnection::HttpConnection(boost::asio::io_context& io, boost::asio::ssl::context& tls)
    : _timer(io), _resolver(io), _last_active(WallClockNow()), _io(io), _tls(tls)
{
    _buffer.reserve(READ_AHEAD);
    SMP_HTTP::Debug("HttpConnection() : {}", ++global_count);
}

HttpConnection::~HttpConnection() { SMP_HTTP::Debug("~HttpConnection() : {}", --global_count); }

std::string HttpConnection::to_string() const { return fmt::format("{}", _details::ConnectionLabel{this}); }

std::string HttpConnection::endpoint() const
{
    return _http_ctx ? _http_ctx->request.url.endpoint() : std::string();
}

void HttpConnection::bind(const std::shared_ptr<HttpContext>& context)
{
    if(_http_ctx == context)
        return;
    assert(!_http_ctx && "a connection carries one request at a time");
    std::lock_guard<std::mutex> hold(_bind_lock);
    _http_ctx = context;
    context->state.connection = weak_from_this();
    // A cancel that came too late for the last request must not end this one.
    _is_canceled = false;
}

void HttpConnection::unbind()
{
    assert(_http_ctx);
    std::shared_ptr<HttpContext> context;
    {
        // The context may go here, and with it the caller's callbacks: not under the lock.
        std::lock_guard<std::mutex> hold(_bind_lock);
        context = std::move(_http_ctx);
    }
    context->state.connection.reset();
}

bool HttpConnection::is_bound()
{
    std::lock_guard<std::mutex> hold(_bind_lock);
    return bool(_http_ctx);
}

void HttpConnection::execute(const std::shared_ptr<HttpContext>& context)
{
    bind(context);
    HttpContext& ctx = *_http_ctx;
    if(ctx.state.completed)
        return finish_in_failure(HttpError::invalid_request, "HttpConnection::execute");
    if(ctx.request.method == "GET" && HttpResultCache::IsFreezed(ctx.request.url.to_url()))
        return finish_in_failure(HttpError::blocked_by_failure_cache, "HttpConnection::execute");
    SMP_HTTP::Trace("{} execute: {} {}", _details::ConnectionLabel{this}, ctx.request.method,
                    UrlText{ctx.request.url});
    if(_is_reusable)
    {
        _is_reusable = false; // until this request succeeds
        _PlaceSocket();
        on_handshake({});
    }
    else if(_here)
        _MoveToWorker();
    else
        _StartFreshStream();
}

void HttpConnection::cancel_request(const std::shared_ptr<HttpContext>& context)
{
    // Under the bind lock, so the check and the flag cannot meet a connection that has moved on to
    // another request, on whichever thread that runs.
    std::lock_guard<std::mutex> hold(_bind_lock);
    if(_http_ctx == context)
        _is_canceled = true;
}
} // namespace simple
