#pragma once
// testing_support::ScriptedPeer: plays a scripted byte stream, in pieces, to whoever holds the
// other end of a socketpair. A piece is written only once everything before it has been read, so
// every split point falls between two receives of the reader. After the last piece the peer
// shuts its sending side, so the reader sees the close, unless it was told to stay silent and
// open until it is destroyed (a stalled server). Header-only, for tests and fuzz targets alike.
//
// Threads: one writer thread; the destructor ends and joins it. Received is for after the exchange.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <linux/sockios.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support
{
class ScriptedPeer
{
public:
    enum Ending
    {
        CLOSE_AFTER_SCRIPT,
        STALL_AFTER_SCRIPT,
    };

    explicit ScriptedPeer(std::vector<std::string> pieces, Ending ending = CLOSE_AFTER_SCRIPT)
        : _pieces(std::move(pieces)), _ending(ending)
    {
        int pair[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        _own = pair[0];
        _client = pair[1];
        _writer = std::thread([this] { _Play(); });
    }

    ~ScriptedPeer()
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _ending_now = true;
        }
        _released.notify_all();
        _writer.join();
        close(_own);
        if(_client != -1)
            close(_client);
    }

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The reader's end; whoever takes it closes it.
    int TakeClientEnd() { return std::exchange(_client, -1); }

    // What the reader sent so far.
    std::string Received()
    {
        std::string text;
        char block[4096];
        for(ssize_t n; (n = recv(_own, block, sizeof(block), MSG_DONTWAIT)) > 0;)
            text.append(block, size_t(n));
        return text;
    }

private:
    std::vector<std::string> _pieces;
    Ending _ending;
    int _own = -1;
    int _client = -1;
    std::thread _writer;
    std::mutex _lock;
    std::condition_variable _released;
    bool _ending_now = false;

    void _Play()
    {
        for(const std::string& piece : _pieces)
            if(!_Write(piece) || !_WaitUntilRead())
                return;
        if(_ending == CLOSE_AFTER_SCRIPT)
        {
            shutdown(_own, SHUT_WR);
            return;
        }
        std::unique_lock<std::mutex> hold(_lock);
        _released.wait(hold, [this] { return _ending_now; });
    }

    bool _Write(const std::string& piece)
    {
        for(size_t at = 0; at < piece.size();)
        {
            ssize_t n = send(_own, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
            if(n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    }

    // False once the reader has closed its end, or the peer is being destroyed.
    bool _WaitUntilRead()
    {
        for(;;)
        {
            int queued = 0;
            if(ioctl(_own, SIOCOUTQ, &queued) != 0 || queued == 0)
                return true;
            pollfd watch = {_own, POLLOUT, 0};
            if(poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)))
                return false;
            {
                std::lock_guard<std::mutex> hold(_lock);
                if(_ending_now)
                    return false;
            }
            sched_yield();
        }
    }
};
} // namespace testing_support
