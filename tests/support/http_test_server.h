#pragma once
// A TinyHttpd on 127.0.0.1 at a port the system picks, serving endpoints made of callables, and a
// raw client that sends and reads bytes exactly. The server's own tests use them, and so can the
// tests of the HTTP clients, as the server they talk to.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testing_support
{
// An endpoint whose handler is a callable.
class LambdaEndpoint : public inet::HttpEndpoint
{
public:
    using Function = std::function<bool(inet::HttpResponse&, const inet::HttpEndpoint&)>;

    LambdaEndpoint(const char* endpoint_path, Function function) : _function(std::move(function))
    {
        path = endpoint_path;
        handler = [](inet::HttpResponse* response, inet::HttpEndpoint* self)
        { return static_cast<LambdaEndpoint*>(self)->_function(*response, *self); };
    }

private:
    Function _function;
};

inline inet::InetAddr LoopbackAddress(uint16_t port)
{
    inet::InetAddr address;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.SetPort(port);
    return address;
}

class LocalHttpServer
{
public:
    // Starts at once; Start() reports whether it listens.
    explicit LocalHttpServer(int concurrency = 4, bool restricted = false, unsigned int pending_limit = 0)
    {
        server.SetConcurrencyRestricted(restricted);
        inet::InetAddr address = LoopbackAddress(0);
        _started = server.Start(&address, 1, concurrency, pending_limit);
    }
    ~LocalHttpServer() { server.Stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool Started() const { return _started; }
    // Registers an endpoint that lives as long as this object.
    LambdaEndpoint& Handle(const char* path, LambdaEndpoint::Function function)
    {
        _endpoints.push_back(std::make_unique<LambdaEndpoint>(path, std::move(function)));
        server.AddEndpoint(_endpoints.back().get());
        return *_endpoints.back();
    }
    uint16_t Port() const { return uint16_t(server.GetBindedPort()); }
    std::string Url(const std::string& path_and_query) const
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + path_and_query;
    }

    inet::TinyHttpd server;

private:
    bool _started = false;
    std::vector<std::unique_ptr<LambdaEndpoint>> _endpoints;
};

// A blocking TCP client. Every receive gives up after a few seconds, so a test waiting for bytes
// that never come fails instead of hanging.
class RawHttpClient
{
public:
    explicit RawHttpClient(uint16_t port, int timeout_ms = 10000)
        : RawHttpClient(LoopbackAddress(port), timeout_ms)
    {
    }
    RawHttpClient(const inet::InetAddr& address, int timeout_ms) : _fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        int one = 1;
        setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        _connected = connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawHttpClient() { close(_fd); }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool Connected() const { return _connected; }
    bool Send(std::string_view bytes)
    {
        while(!bytes.empty())
        {
            ssize_t n = send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if(n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    // Everything the server sends until it closes (or the receive gives up).
    std::string ReadUntilClose()
    {
        std::string all = std::move(_ahead);
        _ahead.clear();
        char chunk[65536];
        for(ssize_t n; (n = recv(_fd, chunk, sizeof(chunk), 0)) > 0;)
            all.append(chunk, size_t(n));
        return all;
    }
    // One answer with a Content-Length: its header block and that many body bytes. Bytes of the
    // answers behind it stay for the next read.
    std::string ReadAnswer()
    {
        std::string all = std::move(_ahead);
        _ahead.clear();
        size_t end = std::string::npos, want = std::string::npos;
        char chunk[65536];
        for(;;)
        {
            if(end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos)
            {
                size_t at = all.find("Content-Length: ");
                want = end + 4 + (at < end ? std::stoull(all.substr(at + 16)) : 0);
            }
            if(want != std::string::npos && all.size() >= want)
                break;
            ssize_t n = recv(_fd, chunk, sizeof(chunk), 0);
            if(n <= 0)
                return all;
            all.append(chunk, size_t(n));
        }
        _ahead = all.substr(want);
        all.resize(want);
        return all;
    }
    // True when the server closed the connection: the next receive ends the stream (waits up to
    // the time-out for it).
    bool ClosedByServer()
    {
        char byte;
        return _ahead.empty() && recv(_fd, &byte, 1, 0) == 0;
    }
    // True when nothing has arrived and the connection is still open, without waiting.
    bool OpenAndQuiet()
    {
        char byte;
        return _ahead.empty() && recv(_fd, &byte, 1, MSG_DONTWAIT) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    uint16_t LocalPort() const
    {
        sockaddr_in local = {};
        socklen_t length = sizeof(local);
        getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    int _fd;
    bool _connected = false;
    std::string _ahead; // read beyond the last answer
};

// The request text of a GET with the given extra header lines (each ending in CR LF).
inline std::string GetRequest(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}
} // namespace testing_support
