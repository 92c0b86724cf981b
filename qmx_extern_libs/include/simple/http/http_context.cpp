/*
 * Prepares one HTTP request and translates its connection's progress into the caller's callbacks.
 * init lays down fresh parsers and a request message; after that the header hook records the
 * status and may end the run, the slice hook passes on each piece of body with its offset, and the
 * completion hook reports the outcome from state.error. Whether on_data is set decides which of
 * the two parsers is read, so it must not change during a run.
 */
#include "simple/http/http_context.h"

#include "simple/http/http_error.h"
#include "simple/http/http_result_cache.h"
#include "simple/http/log_text.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"

#include <boost/beast/http/field.hpp>

#include <limits>

namespace simple
{
namespace http = boost::beast::http;
using _details::UrlText;

std::atomic<int> HttpContext::global_count{0};

HttpContext::HttpContext()
{
    callback.owner = this;
    SMP_HTTP::Debug("HttpContext() : {}", ++global_count);
}

HttpContext::~HttpContext() { SMP_HTTP::Debug("~HttpContext() : {}", --global_count); }

std::shared_ptr<HttpContext> HttpContext::create(const std::string& url, OnStatus on_status, OnData on_data,
                                                 OnComplete on_complete)
{
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<HttpContext> context(new HttpContext);
    context->callback.on_status = std::move(on_status);
    context->callback.on_data = std::move(on_data);
    context->callback.on_complete = std::move(on_complete);
    context->init("GET", &url); // a bad URL is logged; running the context then fails
    return context;
}

bool HttpContext::init(std::string_view method, const std::string* url)
{
    state.completed = false;
    state.error.clear();
    response.string_parser = std::make_shared<StringParser>();
    // The parser takes the limit as it stands now; a later change to options.body_limit counts
    // only from the next init.
    response.string_parser->body_limit(options.body_limit);
    response.slice_parser = std::make_shared<SliceParser>();
    // No limit: Beast 1.74 compares a Content-Length against boost::none as greater, so the
    // largest limit stands for none.
    response.slice_parser->body_limit(std::numeric_limits<uint64_t>::max());
    response.content_length = 0;
    response.received = 0;
    // A null url keeps the present one. On a bad URL the parsers and counters are already fresh,
    // but the method and message stay as they were.
    if(url && !Url::parse(*url, request.url))
    {
        SMP_HTTP::Warn("failed in parse url: \"{}\", caused by: {}", *url,
                       make_error_code(HttpError::invalid_url).message());
        return false;
    }
    if(!method.empty())
        request.method = method;
    HttpRequestMessage& message = request.message = HttpRequestMessage();
    message.method_string(request.method);
    message.version(options.version);
    message.target(request.url.path_to_resource());
    message.set(http::field::host, request.url.host_field());
    message.set(http::field::connection, "keep-alive");
    return true;
}

void HttpContext::Request::set_range(int start)
{
    // Kept beside the header field because on_recv_slice adds it to its offsets: after
    // set_range(500) on a fresh context the first slice is reported at 500.
    range_start = start;
    message.set(http::field::range, "bytes=" + std::to_string(start) + "-");
}

const std::string& HttpContext::response_body() const
{
    // The result is a reference, so the empty answer needs an object that outlives the call.
    static const std::string none;
    return is_slice_mode() ? none : response.string_parser->get().body();
}

std::string HttpContext::response_location() const
{
    const auto& header =
        is_slice_mode() ? response.slice_parser->get().base() : response.string_parser->get().base();
    auto found = header.find(http::field::location);
    return found == header.end() ? std::string() : std::string(found->value());
}

bool HttpContext::on_recv_header()
{
    bool complete =
        is_slice_mode() ? response.slice_parser->is_header_done() : response.string_parser->is_header_done();
    if(!complete)
        return false;
    if(is_slice_mode())
        process_http_header(response.slice_parser);
    else
        process_http_header(response.string_parser);
    // Needs the status stored just above. Without an on_status the request simply goes on.
    HttpResultCache::ReportResult(request.url.to_url(), state.status);
    return !callback.on_status || callback.on_status(callback.owner, state.status);
}

bool HttpContext::on_recv_slice()
{
    int64_t now = WallClockMs();
    // Beast lowers body().size to the space left unfilled, so 2240 left of 10240 means 8000 bytes
    // arrived.
    size_t size = SLICE_BUFFER_SIZE - response.slice_parser->get().body().size;
    if(options.slice_log_interval_ms == 0 || state.last_slice_log_ms + options.slice_log_interval_ms < now)
    {
        SMP_HTTP::Trace("HttpContext recv slice: {} {}, ({}|{}):{}", request.method, UrlText{request.url},
                        response.content_length, response.received, size);
        state.last_slice_log_ms = now;
    }
    // Taken before received grows: with a range start of 500 and 10240 bytes already delivered,
    // this slice begins at 10740.
    uint64_t offset = uint64_t(request.range_start) + response.received;
    response.received += size;
    std::string_view slice(response.slice_buffer.data(), size);
    return callback.on_data && callback.on_data(callback.owner, offset, slice);
}

void HttpContext::on_http_complete()
{
    state.completed = true;
    if(!callback.on_complete)
        return;
    if(state.error)
        callback.on_complete(callback.owner, state.error, 0, std::string());
    else
        callback.on_complete(callback.owner, make_error_code(HttpError::success), state.status,
                             response_body());
}

void HttpContext::finish_in_failure(const std::error_code& error, const std::string& step)
{
    // Stored first, since on_http_complete picks the failure branch by it. Both parameters are
    // read again after the callback, so they must outlive it.
    state.error = error;
    on_http_complete();
    // The message is made only when the line is written: after on_complete the caller may be
    // leaving the process, whose exit frees the error categories that Boost's codes convert to.
    SMP_HTTP::Warn("failed: {}, {}", step, _details::ErrorText{error});
}
} // namespace simple
