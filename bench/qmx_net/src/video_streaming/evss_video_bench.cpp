// The player's video from the video server, loaded by wrk on one kept connection (one thread, one
// connection: the server serves one player, and a player's new socket ends its others). Ours
// serves video.mp4 from 1 MiB chunks held by the file exchange on RocksDB (enciphered, deciphered
// as they are read, sent by the connection's sender thread); the peers are nginx serving the plain
// file with ranges (its own process on a free loopback port, its configuration in a temporary
// folder), the same embedded HTTP server answering ranges of the plain file from memory, and a bare
// loop of 4096-byte sends on a loopback connection, the bound of any sender that writes 4096 bytes
// at a time. wrk loads each server with the same threads and connections.
//
// VideoRange: 4 MiB ranges; the counter "bytes_per_s" (a rate: above 1 is faster).
// VideoFirstByte: 1-byte ranges; the time per request, which is the time to the first byte.
// Every answer wrk counts as an error fails the run.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/src/video_streaming/evss_asked_cloud.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"
#include "tests/support/child_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr uint64_t VIDEO_SIZE = 16 << 20, CHUNK = 1 << 20, RANGE = 4 << 20;
constexpr const char* WRK_DURATION = "3s";

const evss_test::ChunkedVideo& Video()
{
    static const evss_test::ChunkedVideo video(gdp_test::Item(uint32_t(VIDEO_SIZE), 9), CHUNK, CHUNK);
    return video;
}

// The core, its file exchange holding every chunk, and the server playing the episode.
struct QuorvelServer
{
    jxq::SystemSeam system;
    jxq::NetworkServiceCore core{system.Get()};
    nfx_test::RocksNfxFactory rocks;
    evss_test::AskedCloud cloud;
    jxq::EmbeddedVideoStreamingServer* server = nullptr;

    QuorvelServer()
    {
        if(!core.Start("evss", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP) || !core.GetNetFileX()->Init(&rocks))
            return;
        core.GetGossipData()->SetCloudClient(&cloud);
        for(const nfx_test::File& chunk : Video().chunks)
        {
            std::vector<char> bytes(chunk.stored.begin(), chunk.stored.end());
            core.GetNetFileX()->Set(chunk.hash, bytes);
        }
        std::string answer;
        server = core.GetVideoServer();
        if(!server->Init(0) ||
           !server->_VideoStart("https://host/s/1/", "s", 1, Video().Description("s", 1), "", "", answer))
            server = nullptr;
    }
    ~QuorvelServer()
    {
        core.GetGossipData()->SetCloudClient(nullptr);
        core.Stop();
    }
    uint16_t Port() const { return server ? server->GetPort() : 0; }
    static const char* Path() { return "/episode/s/1/video.mp4"; }
};

// The embedded HTTP server answering ranges of the plain video from memory.
struct PlainFileServer
{
    testing_support::LocalHttpServer httpd{jxq::EmbeddedVideoStreamingServer::REQUEST_THREADS};

    PlainFileServer()
    {
        httpd.Handle("/video.mp4",
                     [](inet::HttpResponse& r, const inet::HttpEndpoint&)
                     {
                         const std::string& video = Video().plain;
                         unsigned long long first = 0, count = video.size();
                         if(!r.GetHeaderField("Range: bytes=").IsEmpty() &&
                            !r.ParseRequestRange(video.size(), &first, &count))
                             return r.SendHttpError(416), true;
                         r.Send(video.data() + first, count, inet::TinyHttpd::MIME_STRING_MP4, first,
                                first + count - 1, video.size(), true);
                         return true;
                     });
    }
    uint16_t Port() const { return httpd.Started() ? httpd.Port() : 0; }
    static const char* Path() { return "/video.mp4"; }
};

// nginx serving the plain video from a temporary folder, in one process (no master, no daemon) that
// ends with this object; its port is one the kernel found free a moment before.
struct NginxServer
{
    testing_support::TempFolder folder;
    uint16_t port = 0;
    std::unique_ptr<testing_support::ChildProcess> nginx;

    NginxServer()
    {
        folder.Put("www/video.mp4", Video().plain);
        const uint16_t free_port = FreeLoopbackPort();
        const std::string config = folder.Put("nginx.conf", Config(free_port));
        nginx = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{"nginx", "-p", folder.path, "-e", "stderr", "-c", config});
        // nginx prints nothing once it listens: its port answering is the sign.
        for(auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            !testing_support::ListensOnLoopback(free_port) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if(testing_support::ListensOnLoopback(free_port))
            port = free_port;
    }
    uint16_t Port() const { return port; }
    static const char* Path() { return "/video.mp4"; }

private:
    static uint16_t FreeLoopbackPort()
    {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = testing_support::Loopback4(0);
        socklen_t length = sizeof(at);
        bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length);
        close(probe);
        return ntohs(at.sin_port);
    }
    // Every path nginx writes lies in the folder; the file goes out by sendfile, as nginx serves
    // files in production, and one kept connection carries every request of a run.
    std::string Config(uint16_t listen_port) const
    {
        std::string config = "master_process off;\ndaemon off;\nerror_log stderr crit;\npid ";
        config += folder / "nginx.pid";
        config += ";\nevents { worker_connections 64; }\nhttp {\n";
        for(const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            (((config += kind) += "_temp_path ") += folder / kind) += ";\n";
        config += "access_log off;\nsendfile on;\ntcp_nopush on;\nkeepalive_requests 100000000;\n";
        config += "types { video/mp4 mp4; }\nserver {\nlisten 127.0.0.1:";
        config += std::to_string(listen_port);
        ((config += ";\nroot ") += folder / "www") += ";\n}\n}\n";
        return config;
    }
};

// wrk's requests per second, or a negative value when it failed or counted errors.
double RequestsPerSecond(uint16_t port, const char* path, const std::string& range, std::string& problem)
{
    std::string command = std::string("wrk -t1 -c1 -d") + WRK_DURATION +
                          " -H 'Connection: keep-alive' -H 'Range: " + range +
                          "' http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    std::string output = testing_support::CommandOutput(command).output;
    size_t at = output.find("Requests/sec:");
    if(at == std::string::npos || output.find("Socket errors") != std::string::npos ||
       output.find("Non-2xx") != std::string::npos)
        return problem = output, -1;
    return std::stod(output.substr(at + 13));
}

template <typename SERVER> void VideoRange(benchmark::State& state)
{
    SERVER server;
    if(!server.Port())
        return state.SkipWithError("the server did not start");
    double rate = 0;
    for(auto _ : state)
    {
        std::string problem;
        rate =
            RequestsPerSecond(server.Port(), SERVER::Path(), "bytes=0-" + std::to_string(RANGE - 1), problem);
        if(rate < 0)
            return state.SkipWithError(problem.c_str());
        state.SetIterationTime(1 / rate);
    }
    state.counters["bytes_per_s"] = rate * double(RANGE);
}

template <typename SERVER> void VideoFirstByte(benchmark::State& state)
{
    SERVER server;
    if(!server.Port())
        return state.SkipWithError("the server did not start");
    for(auto _ : state)
    {
        std::string problem;
        double rate = RequestsPerSecond(server.Port(), SERVER::Path(), "bytes=5000000-5000000", problem);
        if(rate < 0)
            return state.SkipWithError(problem.c_str());
        state.SetIterationTime(1 / rate);
    }
}

// 4096-byte sends on a loopback TCP connection, read by another thread: the bytes of 3 s.
void VideoRangeBareSends(benchmark::State& state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    int out = socket(AF_INET, SOCK_STREAM, 0);
    connect(out, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    int in = accept(listener, nullptr, nullptr);
    std::thread reader(
        [in]
        {
            std::vector<char> sink(1 << 16);
            while(recv(in, sink.data(), sink.size(), 0) > 0)
            {
            }
        });
    const std::vector<char> block(4096, 'v');
    double rate = 0;
    for(auto _ : state)
    {
        uint64_t sent = 0;
        auto start = std::chrono::steady_clock::now(), end = start + std::chrono::seconds(3);
        while(std::chrono::steady_clock::now() < end)
            for(int i = 0; i < 256; i++)
                sent += uint64_t(std::max<ssize_t>(0, send(out, block.data(), block.size(), MSG_NOSIGNAL)));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = double(sent) / seconds;
        state.SetIterationTime(double(RANGE) / rate);
    }
    state.counters["bytes_per_s"] = rate;
    shutdown(out, SHUT_WR);
    reader.join();
    close(out);
    close(in);
    close(listener);
}

void Once(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(VideoRange<QuorvelServer>)->Name("VideoRange_Quorvel")->Apply(Once);
BENCHMARK(VideoRange<NginxServer>)->Name("VideoRange_Nginx")->Apply(Once);
BENCHMARK(VideoRange<PlainFileServer>)->Name("VideoRange_PlainFile")->Apply(Once);
BENCHMARK(VideoRangeBareSends)->Name("VideoRange_BareSends4096")->Apply(Once);
BENCHMARK(VideoFirstByte<QuorvelServer>)->Name("VideoFirstByte_Quorvel")->Apply(Once);
BENCHMARK(VideoFirstByte<NginxServer>)->Name("VideoFirstByte_Nginx")->Apply(Once);
BENCHMARK(VideoFirstByte<PlainFileServer>)->Name("VideoFirstByte_PlainFile")->Apply(Once);
