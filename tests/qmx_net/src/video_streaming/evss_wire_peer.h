#pragma once
// evss_test::WirePeer: a peer of the test on 127.0.0.1 that speaks the BitTorrent wire protocol
// by hand for one seeded torrent without a lead file. It answers the handshake, says it has every piece,
// unchokes, and records every message it is sent; it sends a requested block only when the test asks, so the
// test can look at the other side's socket while this peer is silent. The tracker of the torrent
// names it in place of the torrent's own seeder. It serves the first connection only.
//
// Threads: each connection is read on a thread of the server; the calls come from the test's
// thread, which also writes the blocks. On failure: a connection that breaks the protocol is
// no longer read; the waits give up after 60 s (a guard against a hang only).
#include "tests/qmx_net/src/video_streaming/evss_torrent_world.h"
#include "tests/support/loopback_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace evss_test
{
class WirePeer
{
public:
    static constexpr uint8_t UNCHOKE = 1, HAVE = 4, BITFIELD = 5, REQUEST = 6, PIECE = 7;
    static constexpr uint32_t MAX_MESSAGE = 1 << 20;

    explicit WirePeer(SeededTorrent& torrent)
        : _video(torrent.video), _piece_size(uint32_t(torrent.torrent->piece_length())),
          _pieces(torrent.torrent->num_pieces())
    {
        std::memcpy(_info_hash, torrent.torrent->info_hashes().v1.data(), sizeof(_info_hash));
        torrent.tracker.seeder_port = _server.Port();
    }
    ~WirePeer() { _server.Stop(); }

    // Waits until count messages of the kind have come.
    bool WaitFor(uint8_t kind, size_t count)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, std::chrono::seconds(60), [&] { return _Count(kind) >= count; });
    }

    // Sends the block the first request asked for.
    bool AnswerFirstRequest()
    {
        std::lock_guard<std::mutex> hold(_lock);
        if(_requests.empty() || _fd < 0)
            return false;
        auto [piece, begin, length] = _requests.front();
        std::string message =
            _Message(PIECE, _Be32(piece) + _Be32(begin) +
                                _video.substr(uint64_t(piece) * _piece_size + begin, length));
        return testing_support::SendAll(_fd, message);
    }

private:
    struct Request
    {
        uint32_t piece, begin, length;
    };

    const std::string _video;
    const uint32_t _piece_size;
    const int _pieces;
    char _info_hash[20];
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<uint8_t> _kinds; // of every message read, in order
    std::vector<Request> _requests;
    int _fd = -1; // the connection being served
    testing_support::LoopbackServer _server{[this](int fd) { _Serve(fd); }};

    size_t _Count(uint8_t kind) const { return size_t(std::count(_kinds.begin(), _kinds.end(), kind)); }
    static std::string _Be32(uint32_t value)
    {
        uint32_t be = htonl(value);
        return std::string(reinterpret_cast<const char*>(&be), 4);
    }
    static std::string _Message(uint8_t kind, const std::string& payload)
    {
        return _Be32(uint32_t(payload.size() + 1)) + char(kind) + payload;
    }
    static bool _Read(int fd, std::string& out, size_t size)
    {
        out.resize(size);
        return size == 0 || recv(fd, out.data(), size, MSG_WAITALL) == ssize_t(size);
    }

    void _Serve(int fd)
    {
        std::string handshake;
        if(!_Read(fd, handshake, 68) || handshake.compare(28, 20, _info_hash, 20) != 0)
            return;
        std::string bits(size_t(_pieces + 7) / 8, '\0');
        for(int piece = 0; piece < _pieces; piece++)
            bits[size_t(piece / 8)] = char(bits[size_t(piece / 8)] | (0x80 >> (piece % 8)));
        // The protocol's name, no extension bits, the torrent, a peer id of its own.
        std::string greeting = std::string("\x13"
                                           "BitTorrent protocol",
                                           20) +
                               std::string(8, '\0') + std::string(_info_hash, 20) +
                               std::string("-QT0001-wirepeer0000", 20) + _Message(BITFIELD, bits) +
                               _Message(UNCHOKE, "");
        {
            // One connection is served; the session may open a second one, which is closed.
            std::lock_guard<std::mutex> hold(_lock);
            if(_fd >= 0 || !testing_support::SendAll(fd, greeting))
                return;
            _fd = fd;
        }
        for(std::string length, message; _Read(fd, length, 4);)
        {
            uint32_t size = ntohl(*reinterpret_cast<const uint32_t*>(length.data()));
            if(size > MAX_MESSAGE || !_Read(fd, message, size))
                break;
            if(message.empty())
                continue; // keep-alive
            std::lock_guard<std::mutex> hold(_lock);
            _kinds.push_back(uint8_t(message[0]));
            if(message[0] == REQUEST && message.size() == 13)
            {
                uint32_t fields[3];
                std::memcpy(fields, message.data() + 1, sizeof(fields));
                _requests.push_back({ntohl(fields[0]), ntohl(fields[1]), ntohl(fields[2])});
            }
            _changed.notify_all();
        }
        std::lock_guard<std::mutex> hold(_lock);
        _fd = -1; // the server closes it
    }
};
} // namespace evss_test
