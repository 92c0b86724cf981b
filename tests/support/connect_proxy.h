#pragma once
// testing_support::ConnectProxy: an HTTP CONNECT proxy on 127.0.0.1 for client tests. It answers
// 200 and splices bytes between the client and the target, or answers 407 to everyone, and records
// every target asked for. A target "host:port" is reached at 127.0.0.1 on its own port unless the
// test maps it to another local port (so "example.test:443" can lead to a test server).
//
// Threads: each tunnel runs on a thread of its own; Targets and MapTarget may be called from any
// thread. The destructor shuts the tunnels down and joins their threads.
#include "tests/support/loopback_server.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support
{
class ConnectProxy
{
public:
    enum Mode
    {
        TUNNEL,
        REFUSE_407,
    };

    explicit ConnectProxy(Mode mode = TUNNEL);
    ~ConnectProxy();

    uint16_t Port() const { return _server->Port(); }
    void MapTarget(const std::string& target, uint16_t port);
    // The targets of every CONNECT, in arrival order.
    std::vector<std::string> Targets() const;

private:
    Mode _mode;
    mutable std::mutex _lock;
    std::map<std::string, uint16_t> _map;
    std::vector<std::string> _targets;
    std::unique_ptr<LoopbackServer> _server; // last: its threads use the members above

    void _Serve(int fd);
    uint16_t _PortOf(const std::string& target);
};
} // namespace testing_support
