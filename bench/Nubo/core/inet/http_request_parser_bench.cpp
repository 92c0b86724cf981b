// One 400-byte GET parsed by a request thread's parser and by Boost.Beast's request_parser. Ours
// parses in place, so each round first copies the request into its receive buffer (counted);
// Beast's parser copies the header fields into its own container.
#include "Nubo/core/inet/tiny_httpd_response.h"

#include <benchmark/benchmark.h>
#include <boost/beast/http.hpp>

#include <cstring>
#include <string>

namespace
{
// Measures how fast two parsers take in the same complete GET request, handed over in a single
// piece. The request is built once, on the first call, and both cases fetch it before their loops,
// so building it is not timed. One case clears and reuses a single parser, while the other
// constructs a new one each round.
const std::string& Request400()
{
    static const std::string request = []
    {
        std::string r = "GET /episode/3f1c9a/video.mp4?quality=720&token=abc%20def HTTP/1.1\r\n"
                        "Host: 127.0.0.1:8120\r\n"
                        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\n"
                        "Accept: video/webm,video/ogg,video/*;q=0.9,*/*;q=0.5\r\n"
                        "Accept-Language: en-US,en;q=0.5\r\n"
                        "Range: bytes=1048576-\r\n"
                        "Connection: keep-alive\r\n"
                        "Referer: https://app.syscore/player.html\r\n";
        // The 11 is "X-Pad: " (7) plus the closing line ends (4). The fields above take 330 bytes,
        // so 59 bytes of padding make 400. They must not exceed 389, or the unsigned subtraction
        // wraps.
        r += "X-Pad: " + std::string(400 - r.size() - 11, 'p') + "\r\n\r\n";
        return r;
    }();
    return request;
}

void ParseGet400_Quorvel(benchmark::State& state)
{
    const std::string& request = Request400();
    inet::TinyHttpd::_Response parser;
    for(auto _ : state)
    {
        // The parser outlives the round, so the previous request's state has to go before new
        // bytes are copied in.
        parser.Clear();
        uint32_t room;
        char* at = parser.GetRecvRoom(room);
        std::memcpy(at, request.data(), request.size());
        int verdict = parser.OnBytesReceived(uint32_t(request.size()));
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(parser.GetPath().GetLength());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * request.size()));
}

void ParseGet400_Beast(benchmark::State& state)
{
    namespace http = boost::beast::http;
    const std::string& request = Request400();
    for(auto _ : state)
    {
        // A Beast parser handles one message only, so its construction belongs to the measured
        // cost.
        http::request_parser<http::empty_body> parser;
        boost::beast::error_code error;
        parser.put(boost::asio::buffer(request), error);
        benchmark::DoNotOptimize(parser.is_done());
        benchmark::DoNotOptimize(parser.get().target().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * request.size()));
}
} // namespace

BENCHMARK(ParseGet400_Quorvel);
BENCHMARK(ParseGet400_Beast);
