// A request's way out: a fresh stream, resolve, connect, TLS handshake and the write, each phase
// under the connection's one timer.
#include "simple/http/http_connection.h"

#include "simple/http/http_error.h"
#include "simple/http/http_result_cache.h"
#include "simple/http/log_text.h"
#include "simple/http/multipart_body.h"
#include "simple/logger.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace simple
{
namespace
{
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using _details::ConnectionLabel;
using _details::UrlText;

// The resolved endpoints as "address:port, ...", for the trace line.
struct ResolvedText
{
    // Held by reference, so the results must stay alive until the text has been formatted.
    const tcp::resolver::results_type& results;
};
} // namespace
} // namespace simple

// The namespace is closed and reopened around this because a specialization cannot be declared
// inside simple. It must also come before the first log call that formats a ResolvedText.
template <> struct fmt::formatter<simple::ResolvedText> : fmt::formatter<std::string_view>
{
    template <typename Context> auto format(const simple::ResolvedText& text, Context& context) const
    {
        auto out = context.out();
        // Empty for the first entry and ", " afterwards, so two entries a and b on port 443 print
        // as "a:443, b:443" with no trailing separator.
        const char* separator = "";
        for(const auto& entry : text.results)
        {
            out = fmt::format_to(out, "{}{}:{}", separator, entry.endpoint().address().to_string(),
                                 entry.endpoint().port());
            separator = ", ";
        }
        return out;
    }
};

namespace simple
{
// Reached from execute when the connection is not reusable, and from _MoveToWorker's post when a
// calling-thread request is redirected off its socket. The request must already be bound, since
// URL and time-outs come from _http_ctx.
void HttpConnection::_StartFreshStream()
{
    const Url& url = _http_ctx->request.url;
    _is_https = url.scheme == "https";
    // Bytes read ahead belong to the old stream; left in place, they would be parsed as the start
    // of the new stream's response.
    _buffer.consume(_buffer.size());
    _ssl_stream.reset(); // a stream left by a redirect to another endpoint closes here
    _tcp_stream.reset();
    // The new stream is built on _io, the worker's context. _PlaceSocket compares this flag to
    // decide whether the socket has to move, so it must match.
    _unwatched = false;
    if(_is_https)
    {
        _ssl_stream = std::make_shared<TlsStream>(_io, _tls);
        if(!SSL_set_tlsext_host_name(_ssl_stream->native_handle(), url.host.c_str()))
        {
            boost::system::error_code error(int(ERR_get_error()), boost::asio::error::get_ssl_category());
            return finish_in_failure(error, "SSL_set_tlsext_host_name");
        }
        // This check runs inside the handshake, so a host name it rejects arrives as
        // on_handshake's error.
        _ssl_stream->set_verify_callback(boost::asio::ssl::host_name_verification(url.host));
    }
    else
        _tcp_stream = std::make_shared<TcpStream>(_io);
    // Armed before the lookup starts. On expiry _CancelResolve makes the pending lookup complete
    // with operation_aborted, so the request still ends in on_resolve and not in the timer.
    _ArmTimer(_http_ctx->options.resolve_timeout_ms, &HttpConnection::_CancelResolve);
    _resolver.async_resolve(url.host, url.port,
                            beast::bind_front_handler(&HttpConnection::on_resolve, shared_from_this()));
}

void HttpConnection::on_resolve(const boost::system::error_code& error, tcp::resolver::results_type results)
{
    _CancelTimer();
    const HttpContext& ctx = *_http_ctx;
    if(error)
    {
        SMP_HTTP::Warn("{} failed in resolve: {}, caused by: {}", ConnectionLabel{this}, ctx.request.url.host,
                       error.message());
        // The resolver is cancelled by the phase timer's expiry, so an aborted lookup is reported
        // as resolve_timeout. Other resolver errors go on unchanged.
        if(error == boost::asio::error::operation_aborted)
            return finish_in_failure(HttpError::resolve_timeout, "resolve");
        return finish_in_failure(error, "resolve");
    }
    if(_EndIfCanceled("resolve"))
        return;
    // A lookup that succeeds yields at least one entry, so begin() can be dereferenced here.
    SMP_HTTP::Trace("{} resolve {}, result: [{}]", ConnectionLabel{this}, results.begin()->host_name(),
                    ResolvedText{results});
    // One deadline covers the whole connect: async_connect tries the resolved endpoints in turn,
    // and they share this time-out.
    _ArmTimer(ctx.options.connect_timeout_ms, &HttpConnection::_CloseSocket);
    _WithStream(
        [&](auto& stream)
        {
            beast::get_lowest_layer(stream).async_connect(
                results, beast::bind_front_handler(&HttpConnection::on_connect, shared_from_this()));
        });
}

void HttpConnection::on_connect(const boost::system::error_code& error, const tcp::endpoint& endpoint)
{
    _CancelTimer();
    const HttpContext& ctx = *_http_ctx;
    if(error)
    {
        SMP_HTTP::Warn("{} failed in connect: {}:{}, caused by: {}", ConnectionLabel{this},
                       ctx.request.url.host, ctx.request.url.port, error.message());
        return finish_in_failure(error, "connect");
    }
    if(_EndIfCanceled("connect"))
        return;
    SMP_HTTP::Trace("{} connected: {}:{}", ConnectionLabel{this}, ctx.request.url.host, ctx.request.url.port);
    // Kept for _PlaceSocket, which passes it to MoveSocket when a kept connection changes between
    // the worker's reactor and the calling thread.
    _protocol = endpoint.protocol();
    // Requests are written whole; waiting for an acknowledgement before a second segment only
    // delays them.
    // Non-blocking for the caller too: a request run on the calling thread waits with poll, until
    // its phase's deadline, instead of inside a read or write.
    boost::system::error_code ignored;
    _WithStream(
        [&](auto& stream)
        {
            tcp::socket& socket = beast::get_lowest_layer(stream).socket();
            socket.set_option(tcp::no_delay(true), ignored);
            socket.non_blocking(true, ignored);
        });
    if(!_is_https)
        return on_handshake({});
    _ArmTimer(ctx.options.handshake_timeout_ms, &HttpConnection::_CloseSocket);
    _ssl_stream->async_handshake(
        boost::asio::ssl::stream_base::client,
        beast::bind_front_handler(&HttpConnection::on_handshake, shared_from_this()));
}

// The common entry to sending. Besides a finished TLS handshake, on_connect calls it directly for
// http, execute for a reused connection, and handle_response_finish for a redirect that stays on
// the socket. Those callers pass an empty error and have no phase timer running, for which
// _CancelTimer does nothing.
void HttpConnection::on_handshake(const boost::system::error_code& error)
{
    _CancelTimer();
    HttpContext& ctx = *_http_ctx;
    if(error)
    {
        SMP_HTTP::Warn("{} failed in handshake: {}, caused by: {}", ConnectionLabel{this},
                       ctx.request.url.host, error.message());
        // execute asks the same cache, by the same URL text, before it runs a GET.
        HttpResultCache::ReportResult(ctx.request.url.to_url(), error.value());
        return finish_in_failure(error, "handshake");
    }
    if(_EndIfCanceled("handshake"))
        return;
    if(ctx.request.method == "POST")
    {
        // Built for every send, so a POST repeated after a redirect gets its body again. It has to
        // precede the lines below, which take the write time-out from the body's size.
        SetMultipartBody(ctx.request.message, ctx.request.items);
        uint64_t size = ctx.request.message.body().size();
        ctx.options.write_timeout_ms = WriteTimeoutForBody(size, ctx.options.write_timeout_ms);
        SMP_HTTP::Trace("{} post: {} bytes, timeout: {} ms", ConnectionLabel{this}, size,
                        ctx.options.write_timeout_ms);
    }
    SMP_HTTP::Trace("{} request: {}, {}", ConnectionLabel{this}, ctx.request.method,
                    UrlText{ctx.request.url});
    // Made anew for each send and kept in the context, because the pending write and then
    // on_write_request use it after this method has returned.
    ctx.request.serializer = std::make_shared<RequestSerializer>(ctx.request.message);
    _ArmTimer(ctx.options.write_timeout_ms, &HttpConnection::_CloseSocket);
    // _WriteHere writes at once and queues on_write_request for execute_here's loop. The timer
    // armed above still matters: _AwaitHere takes its deadline from it.
    if(_here)
        return _WriteHere();
    _WithStream(
        [&](auto& stream)
        {
            http::async_write(
                stream, *ctx.request.serializer,
                beast::bind_front_handler(&HttpConnection::on_write_request, shared_from_this()));
        });
}

void HttpConnection::on_write_request(const boost::system::error_code& error, std::size_t bytes)
{
    _CancelTimer();
    HttpContext& ctx = *_http_ctx;
    if(error)
    {
        SMP_HTTP::Warn("{} failed in write request: {}, caused by: {}", ConnectionLabel{this},
                       UrlText{ctx.request.url}, error.message());
        return finish_in_failure(error, "write request");
    }
    if(_EndIfCanceled("write request"))
        return;
    RequestSerializer& serializer = *ctx.request.serializer;
    serializer.add_written(bytes);
    // Multiplying before dividing keeps integer division from losing the fraction: 512 of 2048
    // bytes gives 512000 / 2048 = 250, then 25%.
    SMP_HTTP::Trace("{} send request: {} bytes, finished: {}%", ConnectionLabel{this},
                    serializer.total_size(), serializer.written() * 1000 / serializer.total_size() / 10);
    _ArmTimer(ctx.options.header_timeout_ms, &HttpConnection::_CloseSocket);
    auto on_header = beast::bind_front_handler(&HttpConnection::on_read_response_header, shared_from_this());
    // Slice mode has no calling-thread variant, neither here nor in
    // async_read_response_body_slice, so such a request has to run on the worker.
    if(ctx.is_slice_mode())
        return _WithStream(
            [&](auto& stream)
            { http::async_read_header(stream, _buffer, *ctx.response.slice_parser, std::move(on_header)); });
    // The adjust hook may have changed the limit after init made the parser.
    ctx.response.string_parser->body_limit(ctx.options.body_limit);
    // True stops the parse at the end of the header. Body bytes that came along stay in _buffer,
    // where the body's read takes them first.
    if(_here)
        return _ReadHere(*ctx.response.string_parser, true, &HttpConnection::on_read_response_header);
    _WithStream(
        [&](auto& stream)
        { http::async_read_header(stream, _buffer, *ctx.response.string_parser, std::move(on_header)); });
}

// The expiry action of the phases after resolve. It does not end the request itself: the pending
// operation fails, and its handler calls finish_in_failure. Closing the lowest layer skips the TLS
// shutdown exchange, which would have to wait for the peer.
void HttpConnection::_CloseSocket()
{
    _WithStream([](auto& stream) { beast::get_lowest_layer(stream).close(); });
}

// Called between phases, so a cancel does not interrupt a pending operation but takes effect when
// that completes. After true the context is unbound, and the caller must return without using
// _http_ctx or a reference into it.
bool HttpConnection::_EndIfCanceled(const char* phase)
{
    // On the calling thread the facade's time-out is a point in time that this run checks itself,
    // so the flag is brought up to date before it is read.
    if(_here)
        _CancelIfDue();
    if(!_is_canceled)
        return false;
    finish_in_failure(HttpError::canceled_by_user, phase);
    return true;
}
} // namespace simple
