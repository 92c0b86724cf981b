#pragma once
// The embedded HTTP server on 127.0.0.1, with the endpoints the HTTP client tests talk to:
//   /text?n=N        N bytes of Pattern, 200 with a length, kept alive when the client asks
//   /echo            200 whose body is the request's header lines and then its body
//   /chunked         "abcd" and "ef" in two chunks, written raw on the taken-over connection
//   /stream          a body that ends with the connection's close
//   /file            the resource, with a single byte range honoured: 206, or 416 and its total
//   /whole           the resource, whatever range is asked: 200
//   /other-total     416 naming a total of 12345
//   /error           500
//   /hangup          closes the connection without an answer
//   /redirect?n=K    302 to /redirect?n=K-1, and to /text?n=5 at 0
//   /meta?in=head    a text/html page with a meta refresh to /text?n=5 in its head ("body": in
//                    its body)
//   /slow            a 2000-byte answer whose second half waits for Release
//   /stall           a 100-byte answer that stops after 10 bytes until Release
// Every handler records the client's port, so a test sees which connection a request came on.
//
// Threads: handlers run on the server's request threads; the accessors take a lock. The
// destructor releases every waiting handler before the server stops.
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pattern_bytes.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support
{
class ClientTestServer
{
public:
    explicit ClientTestServer(std::string resource_bytes = Pattern(10000))
        : resource(std::move(resource_bytes))
    {
        _Handle("/text", [this](inet::HttpResponse& r) { _Text(r); });
        _Handle("/echo",
                [](inet::HttpResponse& r)
                {
                    std::string echo = S(r.GetHeaderLines()) + S(r.GetBody());
                    r.Send(echo.data(), int(echo.size()), "text/plain", 0, true);
                });
        _Handle("/chunked",
                [](inet::HttpResponse& r)
                {
                    int fd = r.TakeOver();
                    SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n");
                    close(fd);
                });
        _Handle("/stream",
                [](inet::HttpResponse& r)
                {
                    r.SendChuncked_Begin("text/plain", 0, false);
                    r.SendChuncked("until ", 6);
                    r.SendChuncked("the close", 9);
                    r.SendChuncked_End();
                });
        _Handle("/file", [this](inet::HttpResponse& r) { _File(r, true); });
        _Handle("/whole", [this](inet::HttpResponse& r) { _File(r, false); });
        _Handle("/other-total",
                [](inet::HttpResponse& r) {
                    r.SendHttpError(416, {{"Content-Range", "bytes */12345"}});
                });
        _Handle("/error", [](inet::HttpResponse& r) { r.SendHttpError(500); });
        _Handle("/hangup", [](inet::HttpResponse& r) { close(r.TakeOver()); });
        _Handle("/redirect",
                [](inet::HttpResponse& r)
                {
                    int n = std::atoi(S(r.GetQueryParam("n")).c_str());
                    std::string to = n > 0 ? "/redirect?n=" + std::to_string(n - 1) : "/text?n=5";
                    r.SendRedirection(302, to.c_str(), int(to.size()));
                });
        _Handle("/meta",
                [](inet::HttpResponse& r)
                {
                    std::string tag = "<meta http-equiv=\"refresh\" content=\"0; url=/text?n=5\">";
                    std::string page = S(r.GetQueryParam("in")) == "head"
                                           ? "<html><head>" + tag + "</head><body>page</body></html>"
                                           : "<html><head></head><body>page" + tag + "</body></html>";
                    r.Send(page.data(), int(page.size()), "text/html", 0, true);
                });
        _Handle("/slow",
                [this](inet::HttpResponse& r)
                {
                    std::string half = Pattern(1000);
                    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + half;
                    r._Send(head.data(), int(head.size()));
                    _WaitForRelease();
                    r._Send(half.data(), int(half.size()));
                });
        _Handle("/stall",
                [this](inet::HttpResponse& r)
                {
                    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
                    r._Send(head.data(), int(head.size()));
                    _WaitForRelease();
                });
    }

    ~ClientTestServer() { Release(); }

    uint16_t Port() const { return _http.Port(); }
    std::string Url(const std::string& path) const { return _http.Url(path); }
    std::vector<uint16_t> ClientPorts() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _client_ports;
    }
    // The "Range:" value of every /file and /whole request ("" when it had none).
    std::vector<std::string> Ranges() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _ranges;
    }
    // Lets /slow and /stall go on.
    void Release()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _released = true;
        _progress.notify_all();
    }
    // Returns once /slow or /stall has sent its first bytes.
    void WaitForFirstBytes()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _progress.wait(hold, [this] { return _first_bytes_sent > 0; });
    }

    const std::string resource;

private:
    mutable std::mutex _lock;
    std::condition_variable _progress;
    bool _released = false;
    int _first_bytes_sent = 0;
    std::vector<uint16_t> _client_ports;
    std::vector<std::string> _ranges;
    LocalHttpServer _http; // last: its threads use the members above

    static std::string S(const rt::String_Ref& v) { return std::string(v.Begin(), v.GetLength()); }

    template <typename F> void _Handle(const char* path, F serve)
    {
        _http.Handle(path,
                     [this, serve](inet::HttpResponse& r, const inet::HttpEndpoint&)
                     {
                         {
                             std::lock_guard<std::mutex> hold(_lock);
                             _client_ports.push_back(r.GetPeer().GetPort());
                         }
                         serve(r);
                         return true;
                     });
    }

    void _WaitForRelease()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _first_bytes_sent++;
        _progress.notify_all();
        _progress.wait(hold, [this] { return _released; });
    }

    void _Text(inet::HttpResponse& r)
    {
        std::string body = Pattern(size_t(std::atoll(S(r.GetQueryParam("n")).c_str())));
        r.Send(body.data(), int(body.size()), "text/plain", 0, true);
    }

    void _File(inet::HttpResponse& r, bool ranges)
    {
        std::string range = S(r.GetHeaderField("Range:"));
        {
            std::lock_guard<std::mutex> hold(_lock);
            _ranges.push_back(range);
        }
        unsigned long long first = 0, count = 0;
        if(ranges && r.ParseRequestRange(resource.size(), &first, &count))
            r.Send(resource.data() + first, count, "application/octet-stream", first, first + count - 1,
                   resource.size(), true);
        else if(ranges && !range.empty())
            r.SendHttpError(416, {{"Content-Range", "bytes */" + std::to_string(resource.size())}});
        else
            r.Send(resource.data(), int(resource.size()), "application/octet-stream", 0, true);
    }
};
} // namespace testing_support
