#pragma once
// simple::HttpContext: one request of the HTTPS client, always held through a shared pointer
// (made by create). The caller sets its callbacks and options, an HttpManager runs it on a pooled
// HttpConnection, and the connection drives it through its hooks (on_recv_header, on_recv_slice,
// finish_in_failure, on_http_complete), which the context turns into the caller's callbacks.
//
// With on_data set the body arrives in slices of at most 10240 bytes through slice_buffer (slice
// mode) and on_complete gets an empty body; without it the whole body, bounded by
// options.body_limit, goes to on_complete (string mode). on_complete runs exactly once per run:
// on success with code 0 of the "HttpError" category and the final status (4xx and 5xx included),
// on failure with the error, status 0 and an empty body.
//
// Threads: the callbacks run on the worker thread of the manager that runs the context. The
// caller changes options, header fields of request.message and the range only before handing the
// context over; one request uses a context at a time. global_count is atomic.
// On failure: init answers false for a URL that does not parse and logs why; a context made from
// such a URL fails when it runs (resolving an empty host).
#include "simple/http/multipart_body_item.h"
#include "simple/http/string_body.h"
#include "simple/http/url.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace simple
{
class HttpConnection;

class HttpContext
{
public:
    using OnStatus = std::function<bool(HttpContext*, int status)>;
    using OnData = std::function<bool(HttpContext*, uint64_t offset, std::string_view& slice)>;
    using OnComplete =
        std::function<void(HttpContext*, const std::error_code& error, int status, const std::string& body)>;
    using StringParser = boost::beast::http::response_parser<boost::beast::http::string_body>;
    using SliceParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

    static constexpr size_t SLICE_BUFFER_SIZE = 10240;

    struct Callback
    {
        OnStatus on_status;     // false stops the request
        OnData on_data;         // false stops the request; set means slice mode
        OnComplete on_complete; // once, when the request ends
        HttpContext* owner = nullptr;
    };

    struct Options
    {
        uint32_t version = 11; // of the request line, major * 10 + minor
        uint16_t resolve_timeout_ms = 8000;
        uint16_t connect_timeout_ms = 10000;
        uint16_t handshake_timeout_ms = 8000;
        uint32_t write_timeout_ms = 10000; // raised for large POST bodies
        uint16_t header_timeout_ms = 10000;
        uint16_t body_timeout_ms = 30000; // the whole body, string mode
        uint16_t slice_timeout_ms = 5000; // each slice read, slice mode
        uint64_t body_limit = 0x2000000;  // string mode
        int32_t max_redirects = 1;        // max_redirects + 1 redirects are followed
        int32_t slice_log_interval_ms = 100;
    };

    struct State
    {
        bool completed = false;
        std::error_code error; // the failure, once one is recorded
        int32_t status = 0;    // of the last response header
        int32_t response_version = 10;
        int32_t redirects = 0; // followed so far; init keeps it
        int64_t last_slice_log_ms = 0;
        // While bound. Weak: the connection holds the context, so a request whose steps are dropped
        // unrun (its I/O context destroyed with it pending) frees both.
        std::weak_ptr<HttpConnection> connection;
    };

    struct Request
    {
        Url url;
        std::string method = "GET";
        int32_t range_start = 0; // init keeps it
        HttpRequestMessage message;
        std::shared_ptr<RequestSerializer> serializer; // made by the connection while writing
        std::vector<MultipartBodyItem> items;

        // Asks for the body from byte start on ("Range: bytes=<start>-"); call it after init, which
        // drops header fields.
        void set_range(int start);
    };

    struct Response
    {
        uint64_t content_length = 0; // 0 without a Content-Length
        uint64_t received = 0;       // body bytes handed to on_data
        std::shared_ptr<StringParser> string_parser;
        std::shared_ptr<SliceParser> slice_parser;
        std::array<char, SLICE_BUFFER_SIZE> slice_buffer;
    };

    Callback callback;
    Options options;
    State state;
    Request request;
    Response response;

    static std::atomic<int> global_count; // live contexts

    // A context for a GET of url with these callbacks, any of which may be empty.
    static std::shared_ptr<HttpContext> create(const std::string& url, OnStatus on_status, OnData on_data,
                                               OnComplete on_complete);
    ~HttpContext();
    HttpContext(const HttpContext&) = delete;
    HttpContext& operator=(const HttpContext&) = delete;

    // Makes the context ready to run again: fresh parsers and request message (Host and
    // Connection only), the method when method is not empty, the URL when url is given.
    bool init(std::string_view method, const std::string* url);

    bool is_slice_mode() const { return bool(callback.on_data); }
    // In slice mode an empty string; in string mode the body read so far.
    const std::string& response_body() const;
    // The Location of the last response header, or empty.
    std::string response_location() const;

    // Hooks of the connection.
    // The response header is in: records status, version and length, tells the failure cache,
    // asks on_status. False ends the request.
    bool on_recv_header();
    // A read into slice_buffer is done: hands the slice to on_data. False ends the request.
    bool on_recv_slice();
    void finish_in_failure(const std::error_code& error, const std::string& step);
    void on_http_complete();
    template <typename Parser> void process_http_header(const std::shared_ptr<Parser>& parser);

private:
    HttpContext();
};

template <typename Parser> void HttpContext::process_http_header(const std::shared_ptr<Parser>& parser)
{
    const auto& header = parser->get();
    state.status = int32_t(header.result_int());
    state.response_version = int32_t(header.version());
    response.content_length = parser->content_length() ? *parser->content_length() : 0;
}
} // namespace simple
