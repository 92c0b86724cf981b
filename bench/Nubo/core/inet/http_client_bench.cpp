// The framework HTTP client beside libcurl's easy handle, both talking to the same embedded
// server on 127.0.0.1 (and, for TLS, through the same OpenSSL front that forwards to it):
// - keep-alive GETs of a 100-byte answer, one connection kept open by each client;
// - one 100 MB answer taken by a consuming data callback (libcurl: its write callback);
// - the downloader writing a 32 MB answer to a file, against its 12.8 MB/s pacing bound.
#include "Nubo/core/inet/http_downloader.h"
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/http_session.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include "tests/support/curl_peer.h"
#include "tests/support/tls_front.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Times the framework's HTTP client and libcurl as they fetch the same bodies from servers in this
// process. The first case to run builds the shared servers before its timed loop: three endpoints
// with bodies filled in advance, the HTTP server on a port the system picks, and a TLS front given
// that port. Each case asks them for a URL, then repeats its request on one client object kept for
// the whole loop.
constexpr size_t SMALL = 100;
constexpr size_t BIG = 100u << 20;
constexpr size_t DOWNLOAD = 32u << 20;
// This comes to 13,107,200 bytes per second, so the 33,554,432 bytes of DOWNLOAD take 2.56 seconds
// at the bound.
constexpr double PACING_BOUND = 128.0 * 1024 / 0.010; // bytes per second: 128 KiB per 10 ms

class Endpoint : public inet::HttpEndpoint
{
public:
    Endpoint(const char* endpoint_path, size_t size) : _body(size, 'b')
    {
        path = endpoint_path;
        // The lambda captures nothing and finds the body through self; the cast holds because the
        // handler is set on an Endpoint.
        handler = [](inet::HttpResponse* r, inet::HttpEndpoint* self)
        {
            const std::string& body = static_cast<Endpoint*>(self)->_body;
            r->Send(body.data(), int(body.size()), "application/octet-stream", 0, true);
            return true;
        };
    }

private:
    std::string _body;
};

// The server and the TLS front, made once for all cases.
struct Servers
{
    // Members are destroyed in reverse order, so the endpoints, registered by address, must stay
    // declared before http to outlive it.
    Endpoint small{"/small", SMALL};
    Endpoint big{"/big", BIG};
    Endpoint download{"/download", DOWNLOAD};
    inet::TinyHttpd http;
    std::unique_ptr<testing_support::TlsFront> tls;

    Servers()
    {
        inet::InetAddr loopback;
        loopback.SetAddress("127.0.0.1", 0);
        http.AddEndpoint(&small);
        http.AddEndpoint(&big);
        http.AddEndpoint(&download);
        http.Start(&loopback, 1, 4);
        // The front comes after Start because port 0 leaves the choice to the system, and the real
        // number is needed here.
        tls = std::make_unique<testing_support::TlsFront>(testing_support::TestPki::Get().good,
                                                          uint16_t(http.GetBindedPort()));
        // This must run before any easy handle is used; the curl cases call Get() for their URL
        // before they construct their CurlPeer.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    ~Servers()
    {
        // The front forwards to http, so it goes before the server stops.
        tls.reset();
        http.Stop();
    }

    std::string Url(bool secure, const char* path) const
    {
        return secure ? "https://localhost:" + std::to_string(tls->Port()) + path
                      : "http://127.0.0.1:" + std::to_string(http.GetBindedPort()) + path;
    }

    static Servers& Get()
    {
        static Servers servers;
        return servers;
    }
};

// Adds up lengths and stores nothing, so disk and memory for the body stay out of the timing;
// total must point to a uint64_t.
int64_t Consume(const uint8_t*, uint32_t length, uint64_t, bool, void* total)
{
    *static_cast<uint64_t*>(total) += length;
    return length;
}

void KeepAliveGets_Quorvel(benchmark::State& state)
{
    std::string url = Servers::Get().Url(state.range(0), "/small");
    inet::HttpSession session;
    session.SetCommonHeaders(nullptr, true);
    for(auto _ : state)
        if(!session.Request_Get(url) || !session.WaitResponse() || session.GetResponseLength() != SMALL)
            state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations());
}

void KeepAliveGets_Curl(benchmark::State& state)
{
    testing_support::CurlPeer curl(Servers::Get().Url(state.range(0), "/small"));
    for(auto _ : state)
        if(!curl.Get())
            state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations());
}

void Download100MB_Quorvel(benchmark::State& state)
{
    std::string url = Servers::Get().Url(false, "/big");
    inet::HttpSession session;
    session.SetCommonHeaders(nullptr, true);
    // The total runs on across iterations, so the reported rate rests on bytes delivered to the
    // callback, not on an assumed size.
    uint64_t total = 0;
    session.SetDataCallback(&Consume, &total);
    for(auto _ : state)
        if(!session.Request_Get(url) || !session.WaitResponse())
            state.SkipWithError("request failed");
    state.SetBytesProcessed(int64_t(total));
}

void Download100MB_Curl(benchmark::State& state)
{
    testing_support::CurlPeer curl(Servers::Get().Url(false, "/big"));
    for(auto _ : state)
        if(!curl.Get())
            state.SkipWithError("request failed");
    state.SetBytesProcessed(int64_t(curl.received));
}

void DownloadToFile_Quorvel(benchmark::State& state)
{
    std::string url = Servers::Get().Url(false, "/download");
    // The process id in the name keeps two runs at once from writing to the same file.
    std::string file =
        (std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()))).string();
    inet::HttpDownloader downloader;
    for(auto _ : state)
    {
        downloader.SetTask(url.c_str(), file.c_str());
        downloader.Start();
        // Success is the value one below STATE_FINISHED, not the enumerator itself.
        if(downloader.WaitForFinish() != inet::HttpDownloader::STATE_FINISHED - 1)
            state.SkipWithError("download failed");
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(int64_t(state.iterations() * DOWNLOAD));
    // The rate as a share of the pacing bound.
    state.counters["of_bound"] =
        benchmark::Counter(double(state.iterations() * DOWNLOAD) / PACING_BOUND, benchmark::Counter::kIsRate);
}
} // namespace

// The argument reaches Url as its bool: 0 gives plain HTTP, 1 goes through the TLS front. Real
// time is used because CPU time would leave out the waiting for answers.
BENCHMARK(KeepAliveGets_Quorvel)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(KeepAliveGets_Curl)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(Download100MB_Quorvel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Download100MB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownloadToFile_Quorvel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
