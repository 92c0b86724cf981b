// A request's way back: the response header, the body whole or in slices, redirects, and the end
// of the request.
#include "simple/http/http_connection.h"

#include "simple/http/http_error.h"
#include "simple/http/http_status.h"
#include "simple/http/log_text.h"
#include "simple/http/url_reference.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"

#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace simple
{
namespace beast = boost::beast;
namespace http = boost::beast::http;
using _details::ConnectionLabel;
using _details::UrlText;

namespace
{
// An HTTP URL, and one that keeps TLS when the request had it: a redirect from https to http would
// send the request again, a POST's body too, in the clear.
bool IsFollowable(const Url& from, const Url& to)
{
    if(to.scheme != "http" && to.scheme != "https")
        return false;
    return from.scheme != "https" || to.scheme == "https";
}
} // namespace

void HttpConnection::on_read_response_header(const boost::system::error_code& error, std::size_t)
{
    _CancelTimer();
    HttpContext& ctx = *_http_ctx;
    if(error)
    {
        SMP_HTTP::Warn("{} failed in read response header: {}, caused by: {}", ConnectionLabel{this},
                       UrlText{ctx.request.url}, error.message());
        return finish_in_failure(error, "read response header");
    }
    if(_EndIfCanceled("read response header"))
        return;
    if(!ctx.on_recv_header())
        return finish_in_failure(HttpError::canceled_by_upper_layer, "read response header");
    if(ctx.is_slice_mode())
        async_read_response_body_slice();
    else
        async_read_response_body();
}

void HttpConnection::async_read_response_body()
{
    HttpContext& ctx = *_http_ctx;
    _ArmTimer(ctx.options.body_timeout_ms, &HttpConnection::_CloseSocket);
    if(_here)
        return _ReadHere(*ctx.response.string_parser, false, &HttpConnection::on_read_response_body);
    _WithStream(
        [&](auto& stream)
        {
            http::async_read(
                stream, _buffer, *ctx.response.string_parser,
                beast::bind_front_handler(&HttpConnection::on_read_response_body, shared_from_this()));
        });
}

void HttpConnection::on_read_response_body(const boost::system::error_code& error, std::size_t)
{
    _CancelTimer();
    const HttpContext& ctx = *_http_ctx;
    if(error)
        return finish_in_failure(error, "read response body");
    if(_EndIfCanceled("read response body"))
        return;
    SMP_HTTP::Trace("{} completed request: {} {} => [{}] {} Bytes", ConnectionLabel{this}, ctx.request.method,
                    UrlText{ctx.request.url}, ctx.state.status, ctx.response_body().size());
    handle_response_finish();
}

void HttpConnection::async_read_response_body_slice()
{
    HttpContext& ctx = *_http_ctx;
    HttpContext::SliceParser& parser = *ctx.response.slice_parser;
    for(;;)
    {
        if(parser.is_done())
            return handle_response_finish();
        parser.get().body().data = ctx.response.slice_buffer.data();
        parser.get().body().size = ctx.response.slice_buffer.size();
        if(_buffer.size() == 0)
            break;
        // Body the last read brought beyond the slice is parsed here, as the asynchronous read
        // would parse it first, without a trip through the I/O context for every slice.
        boost::system::error_code error;
        _buffer.consume(parser.put(_buffer.data(), error));
        if(error == http::error::need_more)
            break;
        if(!_DeliverSlice(error))
            return;
    }
    // The socket is read here rather than through Beast's read, which takes at most 64 KiB at once.
    _ArmTimer(ctx.options.slice_timeout_ms, &HttpConnection::_CloseSocket);
    _WithStream(
        [&](auto& stream)
        {
            stream.async_read_some(
                _buffer.prepare(SLICE_READ_SIZE),
                beast::bind_front_handler(&HttpConnection::on_read_response_slice, shared_from_this()));
        });
}

void HttpConnection::on_read_response_slice(boost::system::error_code error, std::size_t bytes)
{
    _CancelTimer();
    if(error == boost::asio::error::eof)
    {
        // The close ends a body without a length, or cuts a body short: the parser tells which.
        error = {};
        _http_ctx->response.slice_parser->put_eof(error);
    }
    else if(!error)
    {
        _buffer.commit(bytes);
        return async_read_response_body_slice();
    }
    if(_DeliverSlice(error))
        async_read_response_body_slice();
}

bool HttpConnection::_DeliverSlice(boost::system::error_code error)
{
    HttpContext& ctx = *_http_ctx;
    // The slice buffer filled while more body waits in the read buffer: deliver it and read on.
    if(error == http::error::need_buffer)
        error = {};
    if(error)
    {
        SMP_HTTP::Trace("{} read response slice failed: {}, {}", ConnectionLabel{this}, ctx.request.url.host,
                        error.message());
        finish_in_failure(error, "read response slice");
        return false;
    }
    if(_EndIfCanceled("read response slice"))
        return false;
    if(ctx.on_recv_slice())
        return true;
    finish_in_failure(HttpError::canceled_by_upper_layer, "read response slice");
    return false;
}

bool HttpConnection::_KeptAlive() const
{
    const HttpContext& ctx = *_http_ctx;
    return ctx.is_slice_mode() ? ctx.response.slice_parser->keep_alive()
                               : ctx.response.string_parser->keep_alive();
}

void HttpConnection::handle_response_finish()
{
    HttpContext& ctx = *_http_ctx;
    if(ctx.state.status == 0)
        return finish_in_failure(HttpError::invalid_status,
                                 "handle_response_finish without http_status_code");
    if(!is_http_status_3xx(ctx.state.status))
        return finish_in_success();
    if(ctx.state.redirects > ctx.options.max_redirects)
        return finish_in_failure(HttpError::too_many_redirects, "redirect too many times");
    ctx.state.redirects++;
    std::string location = ctx.response_location();
    std::string target_text = location.empty() ? location : ResolveReference(ctx.request.url, location);
    Url target;
    if(!Url::parse(target_text, target) || !IsFollowable(ctx.request.url, target))
        return finish_in_failure(HttpError::invalid_redirect_location, "redirect location invalid");
    SMP_HTTP::Trace("{} redirect: {} => {}", ConnectionLabel{this}, UrlText{ctx.request.url}, location);
    bool stay = ctx.state.response_version == 11 && _KeptAlive() && target.is_same_endpoint(ctx.request.url);
    // After 303 the client fetches the answer with a GET (RFC 9110); the other codes repeat the
    // request as it was, a POST's body built again.
    ctx.init(ctx.state.status == 303 ? "GET" : "", &target_text);
    if(stay)
        on_handshake({});
    else
        execute(std::shared_ptr<HttpContext>(_http_ctx));
}

void HttpConnection::finish_in_success()
{
    _StopTimer();
    _last_active = WallClockNow();
    _is_reusable = _KeptAlive();
    _http_ctx->on_http_complete();
    unbind();
}

void HttpConnection::finish_in_failure(const std::error_code& error, const char* phase)
{
    _StopTimer();
    _last_active = WallClockNow();
    _is_reusable = false;
    _http_ctx->finish_in_failure(error, phase);
    unbind();
}
} // namespace simple
