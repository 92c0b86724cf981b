/*
 * Runs a small threaded TCP server and the blocking socket helpers around it. One acceptor thread
 * takes connections and starts a thread for each, which runs the serve function and then closes
 * the descriptor. The acceptor, the connection threads and Stop share the set of open descriptors
 * and the stopping flag under one lock, so that Stop can wake threads blocked on a socket before
 * it joins them.
 */
#include "tests/support/loopback_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{
namespace
{
void NoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}
} // namespace

struct LoopbackServer::Impl
{
    Serve serve;
    int listener = -1;
    std::thread acceptor;
    std::mutex lock;
    bool stopping = false;
    bool stopped = false;
    std::set<int> open; // connections to shut down at the end
    std::vector<std::thread> connections;
};

LoopbackServer::LoopbackServer(Serve serve) : _impl(std::make_unique<Impl>())
{
    Impl& s = *_impl;
    s.serve = std::move(serve);
    s.listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = Loopback4(0);
    socklen_t len = sizeof(at);
    // Binding to port 0 lets the system choose; getsockname then overwrites `at` with the real
    // port.
    if(bind(s.listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(s.listener, 64) != 0 ||
       getsockname(s.listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    {
        close(s.listener);
        throw std::runtime_error("loopback server: cannot listen");
    }
    _port = ntohs(at.sin_port);
    s.acceptor = std::thread(
        [&s]
        {
            for(;;)
            {
                int fd = accept(s.listener, nullptr, nullptr);
                if(fd < 0)
                    return; // shut down
                std::lock_guard<std::mutex> hold(s.lock);
                // A connection accepted after Stop went through the open set would not be shut
                // down by it, and joining its thread could block forever.
                if(s.stopping)
                {
                    close(fd);
                    return;
                }
                NoDelay(fd);
                s.open.insert(fd);
                s.connections.emplace_back(
                    [&s, fd]
                    {
                        s.serve(fd);
                        std::lock_guard<std::mutex> done(s.lock);
                        // Erasing and closing under one lock keeps Stop from shutting down a
                        // descriptor number already reused elsewhere.
                        s.open.erase(fd);
                        close(fd);
                    });
            }
        });
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop()
{
    Impl& s = *_impl;
    {
        // Held only for this block: connection threads need the lock to finish, so joining under
        // it would deadlock.
        std::lock_guard<std::mutex> hold(s.lock);
        if(s.stopped)
            return;
        s.stopped = s.stopping = true;
        for(int fd : s.open)
            shutdown(fd, SHUT_RDWR);
    }
    // Wakes the acceptor out of accept; the listener is closed only after the join, when nothing
    // uses its number any more.
    shutdown(s.listener, SHUT_RDWR);
    s.acceptor.join();
    close(s.listener);
    // No lock is needed here, as the joined acceptor was the only thread adding entries.
    for(std::thread& t : s.connections)
        t.join();
}

int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback4(port);
    if(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
    {
        close(fd);
        return -1;
    }
    NoDelay(fd);
    return fd;
}

bool SendAll(int fd, const char* data, size_t size)
{
    for(size_t at = 0; at < size;)
    {
        ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
        if(n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

std::string ReadUntil(int fd, const std::string& pattern)
{
    std::string text;
    char block[4096];
    // Bytes received behind the pattern are returned too; an empty pattern matches at once,
    // without a receive.
    while(text.find(pattern) == std::string::npos)
    {
        ssize_t n = recv(fd, block, sizeof(block), 0);
        if(n <= 0)
            break;
        text.append(block, size_t(n));
    }
    return text;
}

void Splice(int a, int b)
{
    std::vector<char> block(64 * 1024);
    for(;;)
    {
        pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if(poll(both, 2, -1) <= 0)
            return;
        for(int i = 0; i < 2; i++)
        {
            // Hang-ups and errors also set revents, so the receive below reports them and ends
            // both directions.
            if(!both[i].revents)
                continue;
            ssize_t n = recv(both[i].fd, block.data(), block.size(), 0);
            if(n <= 0 || !SendAll(both[1 - i].fd, block.data(), size_t(n)))
                return;
        }
    }
}
} // namespace testing_support
