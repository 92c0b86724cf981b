// Requests per second that wrk gets from the embedded HTTP server and from a minimal Boost.Beast
// server, both on 127.0.0.1 with the same number of threads (the server's request threads; the
// Beast io_context's runners), answering the same bytes: a 200 with the whole body, or a 206 with
// one range of it. wrk holds its connections open ("Connection: keep-alive") for the whole run.
// The rate is wrk's "Requests/sec"; every answer wrk counts as an error (socket errors, non-2xx)
// fails the run.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int SERVER_THREADS = 4;
constexpr int WRK_THREADS = 2;
constexpr int WRK_CONNECTIONS = 32;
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

struct QuorvelServer
{
    struct Files : inet::HttpHandler<Files>
    {
        Files() { path = "/"; }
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
        // Room in the queue for all of wrk's connections, which it opens at once.
        server.Start(&loopback, 1, SERVER_THREADS, 2 * WRK_CONNECTIONS);
    }
    uint16_t Port() const { return uint16_t(server.GetBindedPort()); }
};

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The Beast server examples' shape: one session per connection, reading and writing
// asynchronously on a strand, with the io_context run by SERVER_THREADS threads.
class BeastSession : public std::enable_shared_from_this<BeastSession>
{
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
    http::request<http::empty_body> _request;
    http::response<http::span_body<const char>> _response;

public:
    explicit BeastSession(tcp::socket&& socket) : _stream(std::move(socket)) {}

    void Read()
    {
        _request = {};
        http::async_read(_stream, _buffer, _request,
                         [self = shared_from_this()](beast::error_code error, size_t)
                         { self->Answer(error); });
    }

private:
    void Answer(beast::error_code error)
    {
        if(error)
            return;
        _response = {};
        _response.version(11);
        _response.keep_alive(_request.keep_alive());
        _response.set(http::field::access_control_allow_origin, "*");
        _response.set(http::field::content_type, "application/octet-stream");
        _response.set(http::field::cache_control, "no-cache, no-store");
        auto range = _request.find(http::field::range);
        unsigned long long first = 0, last = 0;
        if(range != _request.end() &&
           std::sscanf(std::string(range->value()).c_str(), "bytes=%llu-%llu", &first, &last) == 2 &&
           first <= last && last < _resource.size)
        {
            _response.result(http::status::partial_content);
            _response.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                          std::to_string(last) + "/" +
                                                          std::to_string(_resource.size));
            _response.body() = {_resource.data + first, size_t(last - first + 1)};
        }
        else
        {
            _response.result(http::status::ok);
            _response.body() = {_resource.data, size_t(_resource.size)};
        }
        _response.prepare_payload();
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

// wrk's Requests/sec, or a negative value when it failed or counted errors.
double RunWrk(uint16_t port, bool range, std::string& problem)
{
    std::string command = "wrk -t" + std::to_string(WRK_THREADS) + " -c" + std::to_string(WRK_CONNECTIONS) +
                          " -d" + WRK_DURATION + " -H 'Connection: keep-alive'";
    if(range)
        command +=
            " -H 'Range: bytes=" + std::to_string(RANGE_FIRST) + "-" + std::to_string(RANGE_LAST) + "'";
    command += " http://127.0.0.1:" + std::to_string(port) + "/file 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe)
        return problem = "cannot run wrk", -1;
    std::string output;
    char chunk[1024];
    for(size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
        output.append(chunk, n);
    pclose(pipe);
    size_t at = output.find("Requests/sec:");
    if(at == std::string::npos || output.find("Socket errors") != std::string::npos ||
       output.find("Non-2xx") != std::string::npos)
        return problem = output, -1;
    return std::stod(output.substr(at + 13));
}

template <typename SERVER> void Wrk(benchmark::State& state)
{
    const std::string& body = Body(size_t(state.range(0)));
    _resource = {body.data(), body.size()};
    bool range = state.range(1) != 0;
    SERVER server;
    double rate = 0;
    for(auto _ : state)
    {
        std::string problem;
        rate = RunWrk(server.Port(), range, problem);
        if(rate < 0)
            return state.SkipWithError(problem.c_str());
    }
    state.counters["requests_per_s"] = rate;
    state.SetLabel(range ? "206, 1000 bytes" : "200, " + std::to_string(body.size()) + " bytes");
}

void Answers(benchmark::internal::Benchmark* b)
{
    b->Args({1024, 0})->Args({65536, 0})->Args({65536, 1});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(Wrk<QuorvelServer>)->Name("HttpServerWrk_Quorvel")->Apply(Answers);
BENCHMARK(Wrk<BeastServer>)->Name("HttpServerWrk_Beast")->Apply(Answers);
