#pragma once
// File hosts of an episode's video as the multi-source strategy meets them: HTTPS (a TLS front
// whose certificate the test PKI issued) or plain HTTP, each answering every request with one
// status, the bytes it was given and a Content-Length, then either closing or holding the
// connection until Release. Requests are counted.
//
// Threads: connections are served on the fronts' threads; the members take one lock.
#include "tests/support/loopback_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_front.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace evss_test
{
class FileHost
{
public:
    // Sends status, then body with Content-Length length (at least the body's size), then holds
    // the connection when hold, else closes it.
    FileHost(int status, std::string body, size_t length, bool hold, bool tls = true)
        : _status(status), _body(std::move(body)), _length(length), _hold(hold), _tls(tls)
    {
        if(tls)
            _front = std::make_unique<testing_support::TlsFront>(testing_support::TestPki::Get().good,
                                                                 [this](testing_support::TlsStream& stream)
                                                                 {
                                                                     stream.ReadUntil("\r\n\r\n");
                                                                     stream.Write(_Answer());
                                                                     _Held();
                                                                 });
        else
            _plain = std::make_unique<testing_support::LoopbackServer>(
                [this](int fd)
                {
                    testing_support::ReadUntil(fd, "\r\n\r\n");
                    testing_support::SendAll(fd, _Answer());
                    _Held();
                });
    }
    ~FileHost()
    {
        Release();
        _front.reset();
        _plain.reset();
    }

    std::string Url() const
    {
        uint16_t port = _tls ? _front->Port() : _plain->Port();
        return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/v.mp4";
    }
    int Requests()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _requests;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _released = true;
        _changed.notify_all();
    }

private:
    const int _status;
    const std::string _body;
    const size_t _length;
    const bool _hold, _tls;
    std::mutex _lock;
    std::condition_variable _changed;
    int _requests = 0;
    bool _released = false;
    std::unique_ptr<testing_support::TlsFront> _front;
    std::unique_ptr<testing_support::LoopbackServer> _plain;

    std::string _Answer()
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _requests++;
        }
        std::string range = _status == 206 ? "Content-Range: bytes 0-" + std::to_string(_length - 1) + "/" +
                                                 std::to_string(_length) + "\r\n"
                                           : "";
        return "HTTP/1.1 " + std::to_string(_status) + " " + (_status < 300 ? "OK" : "Not Found") +
               "\r\nContent-Length: " + std::to_string(_length) + "\r\n" + range + "\r\n" + _body;
    }
    void _Held()
    {
        std::unique_lock<std::mutex> hold(_lock);
        if(_hold)
            _changed.wait(hold, [this] { return _released; });
    }
};
} // namespace evss_test
