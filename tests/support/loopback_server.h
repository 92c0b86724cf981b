#pragma once
// testing_support::LoopbackServer: accepts TCP connections on 127.0.0.1 (a port the system picks)
// and serves each on a thread of its own with the function the owner gives; with the helpers that
// the servers of client tests share.
//
// Threads: the serve function runs on the connection threads, several at a time. Stop (also run by
// the destructor) shuts every open connection down and joins all threads; owners whose serve
// function reads their own members call it first in their destructor.
// On failure: the constructor throws std::runtime_error when it cannot listen.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testing_support
{
class LoopbackServer
{
public:
    // Serves one accepted connection; the server closes the descriptor afterwards.
    using Serve = std::function<void(int fd)>;

    explicit LoopbackServer(Serve serve);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return _port; }
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    uint16_t _port = 0;
};

// A connected TCP socket to 127.0.0.1:port with Nagle off, or -1.
int ConnectLoopback(uint16_t port);
bool SendAll(int fd, const char* data, size_t size);
inline bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }
// Reads until the bytes read contain pattern, or the peer stops; answers everything read.
std::string ReadUntil(int fd, const std::string& pattern);
// Copies bytes both ways between a and b until either side closes or fails.
void Splice(int a, int b);
} // namespace testing_support
