#pragma once
// simple::HttpConnection: one client connection of the HTTPS client, a TCP stream (with TLS for
// https) that carries one HttpContext at a time through its phases: resolve, connect, TLS
// handshake, write the request, read the header, read the body whole (string mode) or slice by
// slice (slice mode), then finish or follow a redirect. One phase timer enforces each phase's
// time-out: it cancels the resolution, or closes the socket, so the pending step fails.
//
// A request ends exactly once, with finish_in_success or finish_in_failure. A success whose
// response keeps the connection alive (Beast's keep_alive: not HTTP/1.0 without keep-alive, not
// "Connection: close", not a body ended by the close) leaves the connection reusable, and the
// manager pools it; any failure leaves it to be released. A redirect (any 3xx) goes to its
// Location resolved against the request's URL, which must be an http or https URL, and https when
// the request was; after 303 a GET follows, after any other code the request as it was. A redirect
// to the same endpoint stays on the socket only when the HTTP/1.1 redirect response kept it alive;
// any other redirect opens a new stream inside this object.
//
// execute_here runs a request on the calling thread instead, over a kept connection: each phase
// is the same, but its operation is done at once there, the socket waited for with poll until the
// phase's deadline, whose expiry acts as the timer's would. A redirect that needs a fresh stream
// goes on on the worker. Such a request has no on_status, on_data or body (nothing of the caller's
// runs on another thread than the worker's, and a write over TLS never stops half done). Its socket
// is then left out of the worker's reactor, and stays out while kept, until a request on the worker
// takes the connection: otherwise every answer would wake the idle worker too.
//
// Threads: everything but cancel_request, is_bound and execute_here runs on the manager's worker
// thread; cancel_request and is_bound may be called from any thread, and execute_here from any but
// the worker's, with a connection nothing else holds a request on. Every pending operation holds a
// shared pointer to the connection, so it lives until its last operation has completed.
// On failure: the lower layer's error (system, resolver, TLS, HTTP parser) goes to the context
// unchanged, with the phase it ended in; the client's own cases carry HttpError codes.
#include "simple/http/http_context.h"
#include "simple/http/steady_timer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace simple
{
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor,
                                                 boost::beast::unlimited_rate_policy>;
    using TlsStream = boost::beast::ssl_stream<TcpStream>;

    static std::atomic<int32_t> global_count; // live connections

    HttpConnection(boost::asio::io_context& io, boost::asio::ssl::context& tls);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // "HttpConnection(0x...)", the first argument of the connection's log lines.
    std::string to_string() const;

    // Runs the context's request on this connection.
    void execute(const std::shared_ptr<HttpContext>& context);
    using SteadyTime = std::chrono::steady_clock::time_point;
    // Runs the context's request on the calling thread over this kept connection. At cancel_at, if
    // given, the request is cancelled as the synchronous facade's time-out cancels it. True when
    // the request has ended (on_complete has run here, and the connection is unbound); false when
    // a redirect moved it to the worker, and the caller must not touch the connection again.
    bool execute_here(const std::shared_ptr<HttpContext>& context, std::optional<SteadyTime> cancel_at);
    // Whether the request bound now runs on the calling thread (execute_here).
    bool runs_here() const { return _here != nullptr; }
    // A request is bound. The worker pools a connection before its last request unbinds, so one
    // taken from the pool on another thread is that thread's to use only once this is false.
    bool is_bound();
    // The synchronous facade's time-out: the request of context, if it still runs here, ends with
    // HttpError 0x5001 at its next step.
    void cancel_request(const std::shared_ptr<HttpContext>& context);

    // The last request ended so that the connection may be pooled.
    bool is_reusable() const { return _is_reusable; }
    // The endpoint of the bound context's URL: where the socket is connected after redirects.
    std::string endpoint() const;
    std::chrono::system_clock::time_point last_active() const { return _last_active; }

private:
    std::shared_ptr<TlsStream> _ssl_stream; // for https
    std::shared_ptr<TcpStream> _tcp_stream; // for http
    SteadyTimer _timer;                     // the phase timer
    boost::asio::ip::tcp::resolver _resolver;
    // The most a slice-mode read takes from the socket at once.
    static constexpr size_t SLICE_READ_SIZE = 262144;
    boost::beast::flat_buffer _buffer; // bytes read ahead stay for the next request
    std::shared_ptr<HttpContext> _http_ctx;
    std::mutex _bind_lock; // a cancel from another thread compares the bound context under it
    bool _is_https = false;
    boost::asio::ip::tcp _protocol = boost::asio::ip::tcp::v4(); // of the connected socket
    bool _unwatched = false; // the socket is out of the worker's reactor (unwatched_socket.h)
    bool _is_reusable = false;
    std::atomic<bool> _is_canceled{false};
    std::chrono::system_clock::time_point _last_active;
    boost::asio::io_context& _io;
    boost::asio::ssl::context& _tls;

    void bind(const std::shared_ptr<HttpContext>& context);
    void unbind();

    // Setting up and sending (http_connection_request.cpp).
    void _StartFreshStream();
    void on_resolve(const boost::system::error_code& error,
                    boost::asio::ip::tcp::resolver::results_type results);
    void on_connect(const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint& endpoint);
    void on_handshake(const boost::system::error_code& error);
    void on_write_request(const boost::system::error_code& error, std::size_t bytes);
    void _CancelResolve() { _resolver.cancel(); }
    void _CloseSocket();
    // True, after ending the request with 0x5001, when the caller has cancelled it.
    bool _EndIfCanceled(const char* phase);
    template <typename F> void _WithStream(F&& use);

    // The phase timer (http_connection_timer.cpp). A phase sets its deadline and its expiry
    // action; the one wait on the timer is moved only when a deadline comes earlier than it, and a
    // wait that fires early waits on for the deadline, so the phases of a request cost no timer
    // operation each.
    using Expire = void (HttpConnection::*)();
    SteadyTime _deadline;
    Expire _expire = nullptr; // set while a phase runs under the timer
    SteadyTime _wait_expiry;
    bool _waiting = false;
    uint64_t _wait_id = 0; // the latest wait; a superseded one does nothing
    void _ArmTimer(uint32_t timeout_ms, Expire expire);
    // The phase ended in time.
    void _CancelTimer() { _expire = nullptr; }
    // The request ended: the wait goes too, and with it its hold on the connection.
    void _StopTimer();
    void _WaitUntil(SteadyTime expiry);
    void _OnTimer(const boost::system::error_code& error, uint64_t wait_id);

    // A request on the calling thread (http_connection_here.cpp): each phase's operation is done
    // at once and its handler queued in the run, which execute_here's loop calls, so a chain of
    // redirects does not deepen the stack.
    using Step = void (HttpConnection::*)(const boost::system::error_code&, std::size_t);
    struct HereRun
    {
        std::optional<SteadyTime> cancel_at;
        Step next = nullptr;
        boost::system::error_code error;
        std::size_t bytes = 0;
        bool moved = false; // to the worker
    };
    HereRun* _here = nullptr; // the caller's run, while the request runs on its thread
    // Puts a kept connection's socket where the request starting on it waits: the worker's reactor
    // for the worker's steps, none for the calling thread's.
    void _PlaceSocket();
    void _Then(Step step, const boost::system::error_code& error, std::size_t bytes);
    void _MoveToWorker();
    void _WriteHere();
    void _ReadHere(boost::beast::http::basic_parser<false>& parser, bool header_only, Step then);
    boost::system::error_code _ParseHere(boost::beast::http::basic_parser<false>& parser, bool header_only);
    // Reads what the stream holds, waiting for the socket when it holds nothing (or first, when
    // told: a try that would only fail costs a system call).
    template <typename Buffers>
    std::size_t _ReadSomeHere(const Buffers& buffers, boost::system::error_code& error, bool wait_first);
    // Waits until the socket is ready for events, or the phase's deadline has passed (its expiry
    // action then done, and operation_aborted answered).
    boost::system::error_code _AwaitHere(short events);
    // The facade's time-out, once its time has come.
    void _CancelIfDue();

    // Reading and finishing (http_connection_response.cpp).
    void on_read_response_header(const boost::system::error_code& error, std::size_t bytes);
    void async_read_response_body();
    void async_read_response_body_slice();
    void on_read_response_body(const boost::system::error_code& error, std::size_t bytes);
    void on_read_response_slice(boost::system::error_code error, std::size_t bytes);
    // Hands the slice just parsed to the caller; false when that ended the request.
    bool _DeliverSlice(boost::system::error_code error);
    void handle_response_finish();
    // The response just read lets the socket carry another request.
    bool _KeptAlive() const;
    void finish_in_success();
    void finish_in_failure(const std::error_code& error, const char* phase);
};

template <typename F> void HttpConnection::_WithStream(F&& use)
{
    if(_is_https)
        use(*_ssl_stream);
    else
        use(*_tcp_stream);
}
} // namespace simple
