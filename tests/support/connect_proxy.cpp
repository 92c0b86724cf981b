/*
 * Each connection goes through _Serve, which reads the request head, turns the target into a local
 * port, connects there and splices. The map and the recorded targets share _lock, held only during
 * the lookup, so an open tunnel never blocks MapTarget or Targets. A mapping affects only lookups
 * made after it.
 */
#include "tests/support/connect_proxy.h"

#include <cstdlib>
#include <unistd.h>

namespace testing_support
{
ConnectProxy::ConnectProxy(Mode mode) : _mode(mode)
{
    _server = std::make_unique<LoopbackServer>([this](int fd) { _Serve(fd); });
}

ConnectProxy::~ConnectProxy() { _server.reset(); }

void ConnectProxy::MapTarget(const std::string& target, uint16_t port)
{
    std::lock_guard<std::mutex> hold(_lock);
    _map[target] = port;
}

std::vector<std::string> ConnectProxy::Targets() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _targets;
}

uint16_t ConnectProxy::_PortOf(const std::string& target)
{
    std::lock_guard<std::mutex> hold(_lock);
    _targets.push_back(target);
    auto mapped = _map.find(target);
    if(mapped != _map.end())
        return mapped->second;
    // The last colon counts, so "[::1]:443" gives 443; a target without one gives 0.
    size_t colon = target.rfind(':');
    return colon == std::string::npos ? 0 : uint16_t(std::atoi(target.c_str() + colon + 1));
}

void ConnectProxy::_Serve(int fd)
{
    std::string request = ReadUntil(fd, "\r\n\r\n");
    if(request.compare(0, 8, "CONNECT ") != 0)
        return;
    // For "CONNECT a.test:443 HTTP/1.1" the next space is at 18, so 10 characters are taken.
    std::string target = request.substr(8, request.find(' ', 8) - 8);
    // Looked up before the mode is checked, so that refused targets are recorded too.
    uint16_t port = _PortOf(target);
    if(_mode == REFUSE_407)
    {
        SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    int upstream = ConnectLoopback(port);
    if(upstream < 0)
    {
        SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if(SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n"))
        Splice(fd, upstream);
    close(upstream);
}
} // namespace testing_support
