// Requests per second that wrk gets from the embedded HTTP server and from Boost.Beast servers on
// 127.0.0.1, all answering the same bytes with the same handler work (a 200 with the whole body,
// or a 206 with one range of it). wrk runs for a fixed time, so each case reports its rate,
// "Requests/sec", as the counter "requests_per_s", which the ratio table compares (a rate, so above
// 1 is faster); the case's time is wrk's seconds per request. Every answer wrk counts as an error
// (socket errors, non-2xx) fails the run.
//
// HttpServerWrk: 32 connections held open ("Connection: keep-alive") for the whole run, the server
// with 4 request threads beside Beast's asynchronous server on 4 io_context runners.
// HttpServerWrk64: 64 connections, kept alive or each closed after one answer ("Connection:
// close"), the server as its owners start it (default threads and pending limit) beside Beast's
// small synchronous server, a thread per connection.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int SERVER_THREADS = 4;
constexpr const char* WRK_DURATION = "3s";
constexpr unsigned long long RANGE_FIRST = 1000, RANGE_LAST = 1999;

const std::string& Body(size_t size)
{
    static std::string body(1 << 16, 'q');
    static const bool filled = []
    {
        for(size_t i = 0; i < body.size(); i++)
            body[i] = char('a' + i % 26);
        return true;
    }();
    (void)filled;
    static std::string small = body.substr(0, 1024);
    return size <= small.size() ? small : body;
}

// The served resource: the body of the benchmark's size.
struct Resource
{
    const char* data;
    unsigned long long size;
};
Resource _resource;

// How wrk loads the server.
struct Load
{
    int threads, connections;
    const char* connection; // the Connection field of every request
    bool range;
};

template <int THREADS> struct QuorvelServer
{
    struct Files : inet::HttpHandler<Files>
    {
        Files() { this->path = "/"; }
        bool OnRequest(inet::HttpResponse& r)
        {
            unsigned long long first, count;
            if(r.ParseRequestRange(_resource.size, &first, &count))
                r.Send(_resource.data + first, count, inet::TinyHttpd::MIME_STRING_BINARY, first,
                       first + count - 1, _resource.size, true);
            else
                r.Send(_resource.data, int(_resource.size), inet::TinyHttpd::MIME_STRING_BINARY, 0, true);
            return true;
        }
    } files;
    inet::TinyHttpd server;

    QuorvelServer()
    {
        server.AddEndpoint(&files);
        inet::InetAddr loopback;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.Start(&loopback, 1, THREADS, 0);
    }
    uint16_t Port() const { return uint16_t(server.GetBindedPort()); }
};

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using BeastRequest = http::request<http::empty_body>;
using BeastResponse = http::response<http::span_body<const char>>;

// The handler work of both Beast servers: the same answer as the Files endpoint's.
void Answer(const BeastRequest& request, BeastResponse& response)
{
    response = {};
    response.version(11);
    response.keep_alive(request.keep_alive());
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::content_type, "application/octet-stream");
    response.set(http::field::cache_control, "no-cache, no-store");
    auto range = request.find(http::field::range);
    unsigned long long first = 0, last = 0;
    if(range != request.end() &&
       std::sscanf(std::string(range->value()).c_str(), "bytes=%llu-%llu", &first, &last) == 2 &&
       first <= last && last < _resource.size)
    {
        response.result(http::status::partial_content);
        response.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(_resource.size));
        response.body() = {_resource.data + first, size_t(last - first + 1)};
    }
    else
    {
        response.result(http::status::ok);
        response.body() = {_resource.data, size_t(_resource.size)};
    }
    response.prepare_payload();
}

// The Beast server examples' asynchronous shape: one session per connection, reading and writing
// on a strand, with the io_context run by SERVER_THREADS threads.
class BeastSession : public std::enable_shared_from_this<BeastSession>
{
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
    BeastRequest _request;
    BeastResponse _response;

public:
    explicit BeastSession(tcp::socket&& socket) : _stream(std::move(socket)) {}

    void Read()
    {
        _request = {};
        http::async_read(_stream, _buffer, _request,
                         [self = shared_from_this()](beast::error_code error, size_t)
                         {
                             if(error)
                                 return;
                             Answer(self->_request, self->_response);
                             self->Write();
                         });
    }

private:
    void Write()
    {
        http::async_write(_stream, _response,
                          [self = shared_from_this()](beast::error_code error, size_t)
                          {
                              if(!error && self->_response.keep_alive())
                                  self->Read();
                          });
    }
};

struct BeastServer
{
    net::io_context io{SERVER_THREADS};
    tcp::acceptor acceptor{io, {net::ip::address_v4::loopback(), 0}};
    std::vector<std::thread> runners;

    BeastServer()
    {
        Accept();
        for(int i = 0; i < SERVER_THREADS; i++)
            runners.emplace_back([this] { io.run(); });
    }
    ~BeastServer()
    {
        io.stop();
        for(std::thread& t : runners)
            t.join();
    }
    void Accept()
    {
        acceptor.async_accept(net::make_strand(io),
                              [this](beast::error_code error, tcp::socket socket)
                              {
                                  if(!error)
                                      std::make_shared<BeastSession>(std::move(socket))->Read();
                                  Accept();
                              });
    }
    uint16_t Port() const { return acceptor.local_endpoint().port(); }
};

// Beast's small synchronous server: blocking accepts, and a thread per connection that reads a
// request, answers it and goes on while the connection is kept alive.
class BeastSyncServer
{
    net::io_context _io;
    tcp::acceptor _acceptor{_io, {net::ip::address_v4::loopback(), 0}};
    std::atomic<bool> _stopping{false};
    std::mutex _lock;
    std::condition_variable _ended;
    int _sessions = 0;
    std::thread _accepting;

    void _Session(tcp::socket socket)
    {
        beast::error_code nodelay_error;
        socket.set_option(tcp::no_delay(true), nodelay_error);
        beast::flat_buffer buffer;
        BeastRequest request;
        BeastResponse response;
        for(beast::error_code error;;)
        {
            request = {};
            http::read(socket, buffer, request, error);
            if(error)
                break;
            Answer(request, response);
            http::write(socket, response, error);
            if(error || !response.keep_alive())
                break;
        }
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        std::lock_guard<std::mutex> hold(_lock);
        if(--_sessions == 0)
            _ended.notify_all();
    }

public:
    BeastSyncServer()
    {
        _accepting = std::thread(
            [this]
            {
                for(;;)
                {
                    tcp::socket socket(_io);
                    beast::error_code error;
                    _acceptor.accept(socket, error);
                    if(_stopping)
                        return;
                    if(error)
                        continue;
                    {
                        std::lock_guard<std::mutex> hold(_lock);
                        _sessions++;
                    }
                    std::thread([this, s = std::move(socket)]() mutable { _Session(std::move(s)); }).detach();
                }
            });
    }
    ~BeastSyncServer()
    {
        // A connection of our own wakes the blocking accept.
        _stopping = true;
        tcp::socket wake(_io);
        beast::error_code ignored;
        wake.connect({net::ip::address_v4::loopback(), Port()}, ignored);
        _accepting.join();
        std::unique_lock<std::mutex> hold(_lock);
        _ended.wait(hold, [this] { return _sessions == 0; });
    }
    uint16_t Port() const { return _acceptor.local_endpoint().port(); }
};

// wrk's seconds per request, or a negative value when it failed or counted errors.
double RunWrk(uint16_t port, const Load& load, std::string& problem)
{
    std::string command = "wrk -t" + std::to_string(load.threads) + " -c" + std::to_string(load.connections) +
                          " -d" + WRK_DURATION + " -H 'Connection: " + load.connection + "'";
    if(load.range)
        command +=
            " -H 'Range: bytes=" + std::to_string(RANGE_FIRST) + "-" + std::to_string(RANGE_LAST) + "'";
    command += " http://127.0.0.1:" + std::to_string(port) + "/file 2>&1";
    std::string output = testing_support::CommandOutput(command).output;
    size_t at = output.find("Requests/sec:");
    if(at == std::string::npos || output.find("Socket errors") != std::string::npos ||
       output.find("Non-2xx") != std::string::npos)
        return problem = output, -1;
    return 1 / std::stod(output.substr(at + 13));
}

template <typename SERVER> void Run(benchmark::State& state, const Load& load, size_t body_size)
{
    const std::string& body = Body(body_size);
    _resource = {body.data(), body.size()};
    SERVER server;
    double seconds = 0;
    for(auto _ : state)
    {
        std::string problem;
        seconds = RunWrk(server.Port(), load, problem);
        if(seconds < 0)
            return state.SkipWithError(problem.c_str());
        state.SetIterationTime(seconds);
    }
    state.counters["requests_per_s"] = 1 / seconds;
    state.SetLabel(load.range ? "206, 1000 bytes" : "200, " + std::to_string(body.size()) + " bytes");
}

// Args: body size, range (0 or 1).
template <typename SERVER> void Wrk(benchmark::State& state)
{
    Run<SERVER>(state, {2, 32, "keep-alive", state.range(1) != 0}, size_t(state.range(0)));
}

// Args: kept alive (0 or 1).
template <typename SERVER> void Wrk64(benchmark::State& state)
{
    Run<SERVER>(state, {4, 64, state.range(0) ? "keep-alive" : "close", false}, 1024);
}

void Answers(benchmark::internal::Benchmark* b)
{
    b->Args({1024, 0})->Args({65536, 0})->Args({65536, 1});
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void KeptAliveOrNot(benchmark::internal::Benchmark* b)
{
    b->ArgName("keep_alive")->Arg(1)->Arg(0);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(Wrk<QuorvelServer<SERVER_THREADS>>)->Name("HttpServerWrk_Quorvel")->Apply(Answers);
BENCHMARK(Wrk<BeastServer>)->Name("HttpServerWrk_Beast")->Apply(Answers);
BENCHMARK(Wrk64<QuorvelServer<0>>)->Name("HttpServerWrk64_Quorvel")->Apply(KeptAliveOrNot);
BENCHMARK(Wrk64<BeastSyncServer>)->Name("HttpServerWrk64_BeastSync")->Apply(KeptAliveOrNot);
