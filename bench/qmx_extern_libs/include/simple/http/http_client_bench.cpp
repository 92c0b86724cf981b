// The HTTPS client beside libcurl's easy handle, both asking the same embedded server on 127.0.0.1
// (and, for TLS, the same OpenSSL front that forwards to it) the same requests, one at a time:
// - keep-alive GETs of a 100-byte answer, each client reusing its connection;
// - the same GETs on a fresh connection each (the server closes after every answer; libcurl is also
//   told not to reuse), to show what the pool saves;
// - one 100 MB answer taken slice by slice (libcurl: its write callback, 512 KiB reads), with the
//   growth of the resident set over the download. The server writes the answer from one 1 MiB
//   block, so the memory measured is the client's.
#include "simple/http/http.h"

#include "tests/support/curl_peer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/tls_front.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace
{
constexpr size_t SMALL = 100;
constexpr size_t BIG = 100u << 20;
constexpr size_t BLOCK = 1u << 20;

struct Servers
{
    testing_support::LocalHttpServer http;
    std::unique_ptr<testing_support::TlsFront> tls;

    Servers()
    {
        http.Handle("/small", Small(true));
        http.Handle("/closing", Small(false));
        http.Handle("/big",
                    [](inet::HttpResponse& r, const inet::HttpEndpoint&)
                    {
                        static const std::string block(BLOCK, 'b');
                        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BIG) +
                                           "\r\nConnection: close\r\n\r\n";
                        r._Send(head.data(), int(head.size()));
                        for(size_t sent = 0; sent < BIG && r._Send(block.data(), int(BLOCK)); sent += BLOCK)
                        {
                        }
                        return true;
                    });
        tls = std::make_unique<testing_support::TlsFront>(testing_support::TestPki::Get().good, http.Port());
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }

    static testing_support::LambdaEndpoint::Function Small(bool keep_alive)
    {
        return [keep_alive](inet::HttpResponse& r, const inet::HttpEndpoint&)
        {
            static const std::string body(SMALL, 's');
            r.Send(body.data(), int(body.size()), "application/octet-stream", 0, keep_alive);
            return true;
        };
    }

    std::string Url(bool secure, const char* path) const
    {
        return secure ? "https://localhost:" + std::to_string(tls->Port()) + path : http.Url(path);
    }

    // Made before the client's manager, whose TLS context reads SSL_CERT_FILE once.
    static Servers& Get()
    {
        static Servers servers;
        return servers;
    }
};

void Gets_Quorvel(benchmark::State& state, const char* path)
{
    std::string url = Servers::Get().Url(state.range(0), path);
    std::string body;
    for(auto _ : state)
        if(!simple::Http::Sync::Get(url, body, -1, nullptr) || body.size() != SMALL)
            state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations());
}

void Gets_Curl(benchmark::State& state, const char* path, bool fresh)
{
    testing_support::CurlPeer curl(Servers::Get().Url(state.range(0), path), fresh);
    for(auto _ : state)
        if(!curl.Get())
            state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations());
}

void KeepAliveGets_Quorvel(benchmark::State& state) { Gets_Quorvel(state, "/small"); }

void KeepAliveGets_Curl(benchmark::State& state) { Gets_Curl(state, "/small", false); }

void FreshGets_Quorvel(benchmark::State& state) { Gets_Quorvel(state, "/closing"); }

// The same answer ours gets, after which the server closes the connection. (Were libcurl to close
// a connection the server keeps, each GET would take about 12 ms: the local server's request
// thread pauses 50 ms after a client leaves a kept connection, as after garbage, and it has four.)
void FreshGets_Curl(benchmark::State& state) { Gets_Curl(state, "/closing", true); }

// A field of /proc/self/status, in KiB.
int64_t StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return 0;
}

// How far the peak resident set grows over what runs while it lives.
struct PeakMemory
{
    int64_t base_kb;
    PeakMemory()
    {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from the current size
        base_kb = StatusKb("VmRSS");
    }
    void Report(benchmark::State& state) const
    {
        state.counters["peak_growth_KiB"] = double(StatusKb("VmHWM") - base_kb);
    }
};

void Download100MB_Quorvel(benchmark::State& state)
{
    std::string url = Servers::Get().Url(false, "/big");
    uint64_t total = 0;
    PeakMemory memory;
    for(auto _ : state)
    {
        std::promise<bool> done;
        simple::Http::Async::Get(
            url,
            [&](simple::HttpContext*, uint64_t, std::string_view& slice)
            {
                total += slice.size();
                return true;
            },
            [&](simple::HttpContext*, const std::error_code& error, int status, const std::string&)
            { done.set_value(!error && status == 200); },
            nullptr);
        if(!done.get_future().get())
            state.SkipWithError("download failed");
    }
    memory.Report(state);
    state.SetBytesProcessed(int64_t(total));
}

void Download100MB_Curl(benchmark::State& state)
{
    testing_support::CurlPeer curl(Servers::Get().Url(false, "/big"), false);
    PeakMemory memory;
    for(auto _ : state)
        if(!curl.Get())
            state.SkipWithError("download failed");
    memory.Report(state);
    state.SetBytesProcessed(int64_t(curl.received));
}
} // namespace

BENCHMARK(KeepAliveGets_Quorvel)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(KeepAliveGets_Curl)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(FreshGets_Quorvel)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(FreshGets_Curl)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(Download100MB_Quorvel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Download100MB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
