// A request run on the calling thread over a kept connection: the phases of the worker's run, each
// operation done at once and waited for with poll, so the caller crosses no thread to the worker
// and back.
#include "simple/http/http_connection.h"

#include "simple/http/unwatched_socket.h"

#include "simple/logger.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace simple
{
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace
{
// The most one read takes from the socket, as Beast's own reads take.
constexpr size_t READ_SIZE = 65536;
} // namespace

bool HttpConnection::execute_here(const std::shared_ptr<HttpContext>& context,
                                  std::optional<SteadyTime> cancel_at)
{
    HereRun run;
    run.cancel_at = cancel_at;
    _here = &run;
    execute(context);
    while(run.next)
        (this->*std::exchange(run.next, nullptr))(run.error, run.bytes);
    if(run.moved)
        return false; // the worker has it now
    _here = nullptr;
    return true;
}

void HttpConnection::_PlaceSocket()
{
    bool unwatched = _here != nullptr;
    if(unwatched == _unwatched)
        return;
    _unwatched = unwatched;
    boost::asio::io_context& to = unwatched ? UnwatchedContext() : _io;
    _WithStream([&](auto& stream) { MoveSocket(beast::get_lowest_layer(stream).socket(), _protocol, to); });
}

void HttpConnection::_Then(Step step, const boost::system::error_code& error, std::size_t bytes)
{
    _here->next = step;
    _here->error = error;
    _here->bytes = bytes;
}

void HttpConnection::_MoveToWorker()
{
    _here->moved = true;
    _here = nullptr;
    boost::asio::post(_io, [self = shared_from_this()] { self->_StartFreshStream(); });
}

void HttpConnection::_CancelIfDue()
{
    if(!_here->cancel_at || _is_canceled || std::chrono::steady_clock::now() < *_here->cancel_at)
        return;
    SMP_HTTP::Warn("Sync::Operate::Timeout!");
    _is_canceled = true;
}

boost::system::error_code HttpConnection::_AwaitHere(short events)
{
    int socket = 0;
    _WithStream([&](auto& stream) { socket = beast::get_lowest_layer(stream).socket().native_handle(); });
    for(;;)
    {
        _CancelIfDue();
        SteadyTime now = std::chrono::steady_clock::now(), until = _deadline;
        if(now >= _deadline)
        {
            if(Expire expire = std::exchange(_expire, nullptr))
                (this->*expire)();
            return boost::asio::error::operation_aborted; // what the worker's operation meets then
        }
        if(_here->cancel_at && !_is_canceled)
            until = std::min(until, *_here->cancel_at);
        // Rounded up, so a wake-up is never early for the deadline.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd ready{socket, events, 0};
        int answer = ::poll(&ready, 1, int(std::min<int64_t>(wait.count(), INT32_MAX)));
        if(answer > 0)
            return {}; // ready, or failed: the operation tried next tells which
        if(answer < 0 && errno != EINTR)
            return {errno, boost::system::system_category()};
    }
}

void HttpConnection::_WriteHere()
{
    RequestSerializer& serializer = *_http_ctx->request.serializer;
    boost::system::error_code error;
    std::size_t written = 0;
    while(!serializer.is_done())
    {
        _WithStream([&](auto& stream) { written += http::write_some(stream, serializer, error); });
        // A TLS record cut short by a full socket is lost with what the engine handed it; a request
        // without body never fills an idle connection's socket, and if it did it fails here.
        if(error != boost::asio::error::would_block || _is_https)
            break;
        if((error = _AwaitHere(POLLOUT)))
            break;
    }
    _Then(&HttpConnection::on_write_request, error, written);
}

template <typename Buffers>
std::size_t HttpConnection::_ReadSomeHere(const Buffers& buffers, boost::system::error_code& error,
                                          bool wait_first)
{
    if(wait_first && (error = _AwaitHere(POLLIN)))
        return 0;
    for(;;)
    {
        std::size_t bytes = 0;
        // Tried before waiting: TLS may hold decrypted bytes that the socket no longer signals.
        _WithStream([&](auto& stream) { bytes = stream.read_some(buffers, error); });
        if(error != boost::asio::error::would_block)
            return bytes;
        if((error = _AwaitHere(POLLIN)))
            return 0;
    }
}

boost::system::error_code HttpConnection::_ParseHere(http::basic_parser<false>& parser, bool header_only)
{
    auto done = [&] { return header_only ? parser.is_header_done() : parser.is_done(); };
    boost::system::error_code error;
    while(!done())
    {
        if(_buffer.size() > 0)
        {
            std::size_t used = parser.put(_buffer.data(), error);
            _buffer.consume(used);
            if(error != http::error::need_more && error)
                return error;
            // The parser may stop at the header or a chunk's end with bytes left: parse on first.
            if(!error && used > 0)
                continue;
        }
        // A plain socket holds nothing of an answer before the header's first read has waited for
        // it: the try would only fail.
        bool wait_first = header_only && !_is_https && !parser.got_some();
        std::size_t bytes =
            _ReadSomeHere(_buffer.prepare(beast::read_size(_buffer, READ_SIZE)), error, wait_first);
        if(error == boost::asio::error::eof)
        {
            // As Beast's reads take the end of the stream: it ends a body without length, and
            // before any byte of a message it is the end of the stream.
            if(!parser.got_some())
                return http::error::end_of_stream;
            error = {};
            parser.put_eof(error);
            return error;
        }
        if(error)
            return error;
        _buffer.commit(bytes);
    }
    return {};
}

void HttpConnection::_ReadHere(http::basic_parser<false>& parser, bool header_only, Step then)
{
    _Then(then, _ParseHere(parser, header_only), 0);
}
} // namespace simple
