#pragma once
// What the HTTPS client's tests share: the embedded HTTP server recording every request it
// serves (with the client's port, so a test sees which connection a request came on), answers
// written raw, the client's log channel captured, a stepped wall clock, and a completion a test
// waits on. Before any test runs, the test PKI points SSL_CERT_FILE at its CA, so every manager's
// TLS context trusts it.
//
// Threads: handlers run on the server's request threads; the recorder and the captured log take
// a lock, so tests read them from their own thread.
#include "simple/http/http.h"
#include "simple/http/http_context.h"
#include "simple/http/http_error.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"

#include "tests/support/http_request_feed.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support
{
// The message texts the HTTPS client's channel writes while a ClientLog lives.
class ClientLogSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return _text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        _text.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        _text.append(message.payload.data(), message.payload.size());
        _text += '\n';
    }
    void flush_() override {}

private:
    std::string _text;
};

class HttpClientEnvironment : public testing::Environment
{
public:
    static std::shared_ptr<ClientLogSink>& Sink()
    {
        static std::shared_ptr<ClientLogSink> sink = std::make_shared<ClientLogSink>();
        return sink;
    }

    // Before any thread logs: the sink joins the channel, whose console stays silent.
    void SetUp() override
    {
        TestPki::Get();
        auto logger = simple::SMP_HTTP::SingleInstance();
        for(auto& console : logger->sinks())
            console->set_level(spdlog::level::off);
        logger->sinks().push_back(Sink());
    }
};

inline testing::Environment* const http_client_environment =
    testing::AddGlobalTestEnvironment(new HttpClientEnvironment);

// Turns the channel on at trace level while it lives.
class ClientLog
{
public:
    ClientLog()
    {
        HttpClientEnvironment::Sink()->Clear();
        simple::SMP_HTTP::SingleInstance()->set_level(spdlog::level::trace);
    }
    ~ClientLog() { simple::SMP_HTTP::SingleInstance()->set_level(spdlog::level::off); }
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    std::string Text() const { return HttpClientEnvironment::Sink()->Text(); }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
};

// The client's wall clock, stepped by the test while it lives.
class SteppedWallClock
{
public:
    SteppedWallClock()
    {
        _ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
        simple::_details::SetWallClock(&_Now);
    }
    ~SteppedWallClock() { simple::_details::SetWallClock(nullptr); }
    SteppedWallClock(const SteppedWallClock&) = delete;
    SteppedWallClock& operator=(const SteppedWallClock&) = delete;

    void Step(int64_t ms) { _ms += ms; }
    int64_t Ms() const { return _ms; }

private:
    static inline std::atomic<int64_t> _ms{0};
    static std::chrono::system_clock::time_point _Now()
    {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(_ms.load()));
    }
};

// One request as the server saw it.
struct SeenRequest
{
    std::string method, path, query, header_lines, body;
    uint16_t client_port = 0;
};

// The embedded server on 127.0.0.1; every request to a registered path is recorded before its
// handler runs.
class RecordingServer
{
public:
    using Serve = std::function<void(inet::HttpResponse&)>;

    RecordingServer() = default;
    ~RecordingServer()
    {
        _http.server.Stop();
        std::lock_guard<std::mutex> hold(_lock);
        for(int fd : _held)
            close(fd);
    }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    void Handle(const char* path, Serve serve)
    {
        _http.Handle(path,
                     [this, serve](inet::HttpResponse& r, const inet::HttpEndpoint&)
                     {
                         Record({CopyOf(r.GetMethod()), CopyOf(r.GetPath()), CopyOf(r.GetQuery()),
                                 CopyOf(r.GetHeaderLines()), CopyOf(r.GetBody()), r.GetPeer().GetPort()});
                         serve(r);
                         return true;
                     });
    }
    uint16_t Port() const { return _http.Port(); }
    std::string Url(const std::string& path_and_query) const { return _http.Url(path_and_query); }

    void Record(SeenRequest request)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _seen.push_back(std::move(request));
    }
    std::vector<SeenRequest> Seen() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _seen;
    }
    std::vector<uint16_t> ClientPorts() const
    {
        std::vector<uint16_t> ports;
        for(const SeenRequest& request : Seen())
            ports.push_back(request.client_port);
        return ports;
    }
    // Keeps a taken-over connection open, silent, until the server goes: a stalled answer.
    void Hold(int fd)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held.push_back(fd);
    }

private:
    mutable std::mutex _lock;
    std::vector<SeenRequest> _seen;
    std::vector<int> _held;
    LocalHttpServer _http; // last: its threads use the members above
};

// 200 with the body, kept alive when allowed and asked for; otherwise "Connection: close".
inline RecordingServer::Serve SendBody(std::string body, bool keep_alive = true)
{
    return [body, keep_alive](inet::HttpResponse& r)
    { r.Send(body.data(), int(body.size()), "text/plain", 0, keep_alive); };
}

// The bytes as they are; the server closes the connection after them.
inline RecordingServer::Serve SendRaw(std::string bytes)
{
    return [bytes](inet::HttpResponse& r) { r._Send(bytes.data(), int(bytes.size())); };
}

// A redirect that says it closes the connection, as the server then does.
inline RecordingServer::Serve SendRedirect(int code, const std::string& location,
                                           const std::string& body = "")
{
    return SendRaw("HTTP/1.1 " + std::to_string(code) + " Redirect\r\nLocation: " + location +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                   body);
}

// How one request ended, as on_complete saw it.
struct Outcome
{
    std::error_code error;
    int status = -1;
    std::string body;
};

// An on_complete a test waits on; a completion that never comes fails the test instead of hanging.
class Completion
{
public:
    simple::HttpContext::OnComplete Callback()
    {
        return [this](simple::HttpContext*, const std::error_code& error, int status, const std::string& body)
        {
            _outcome.set_value({error, status, body});
        };
    }
    Outcome Wait()
    {
        std::future<Outcome> future = _outcome.get_future();
        if(future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the request never completed";
            return {};
        }
        return future.get();
    }

private:
    std::promise<Outcome> _outcome;
};

// Returns once the process-wide manager's worker has finished what it was running, such as the
// log line a failure writes after its on_complete.
inline void DrainWorker()
{
    simple::Http::RTM()->thread_safe([] { return 0; });
}

// The request with path on server, as it saw it.
inline SeenRequest SeenAt(const RecordingServer& server, const std::string& path)
{
    for(const SeenRequest& request : server.Seen())
        if(request.path == path)
            return request;
    ADD_FAILURE() << path << " was not requested";
    return {};
}

// The multipart boundary of a request's Content-Type.
inline std::string BoundaryOf(const SeenRequest& request)
{
    const std::string key = "boundary=";
    size_t at = request.header_lines.find(key);
    if(at == std::string::npos)
        return "";
    at += key.size();
    return request.header_lines.substr(at, request.header_lines.find("\r\n", at) - at);
}

// What on_data saw: the slices in order, with their offsets.
struct Slices
{
    std::vector<uint64_t> offsets;
    std::vector<std::string> pieces;

    simple::HttpContext::OnData Callback()
    {
        return [this](simple::HttpContext*, uint64_t offset, std::string_view& slice)
        {
            offsets.push_back(offset);
            pieces.emplace_back(slice);
            return true;
        };
    }
    std::string Joined() const
    {
        std::string all;
        for(const std::string& piece : pieces)
            all += piece;
        return all;
    }
};

inline Outcome AsyncGet(const std::string& url, simple::HttpContext::OnData on_data,
                        simple::Http::Adjust adjust)
{
    Completion done;
    simple::Http::Async::Get(url, on_data, done.Callback(), adjust);
    return done.Wait();
}
} // namespace testing_support
