#pragma once
// jxq::VideoStreamConnection: sends one byte range of the playing video to the player over the
// socket of the request that asked for it. Its sender thread pulls the bytes through the owning
// strategy, a chunk at a time in pieces of at most 4096 bytes, and writes them to the socket, up
// to 16 pieces of the range read one after another in one write (a piece read short ends them);
// when the player keeps the socket alive, a new range on it (ResetOffset) is sent by the same
// thread. Waits run on the clock of the server's core, so tests step them.
//
// Disconnect shuts the socket down, which ends a blocked send, and lets go of it; the descriptor
// is closed by the socket's last holder, so no send of this connection can ever reach a
// descriptor the system has handed out again. Sends pass MSG_NOSIGNAL.
//
// Threads: one sender thread; IsSameConnection, ResetOffset and Disconnect from any thread. The
// lock guards the socket, keep_alive and the pending range, and is never held while the strategy
// is called or the socket written. The owner waits for the thread (WaitForEnd) before deleting.
// On failure: no chunk at the offset, or a failed write: the connection disconnects.
#include "Nubo/core/inet/http_accepted_socket.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/seam/network_clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace jxq
{
class StreamingDownloadStrategy;

class VideoStreamConnection
{
public:
    static constexpr uint32_t PIECE = 4096;
    static constexpr uint32_t PIECES_PER_SEND = 16;
    static constexpr uint32_t ALIGN = 1024;
    static constexpr uint32_t NO_DATA_WAIT_MS = 300;
    static constexpr uint32_t IDLE_WAIT_MS = 1000;

    VideoStreamConnection(std::shared_ptr<inet::HttpAcceptedSocket> socket, bool keep_alive,
                          StreamingDownloadStrategy& strategy, NetworkClock& clock, uint64_t offset,
                          uint64_t length, int32_t episode, const std::string& show_id,
                          const std::string& quality);
    ~VideoStreamConnection();
    VideoStreamConnection(const VideoStreamConnection&) = delete;
    VideoStreamConnection& operator=(const VideoStreamConnection&) = delete;

    bool StartSending();
    bool IsSameConnection(const inet::HttpAcceptedSocket* socket, int32_t episode,
                          const std::string& show_id);
    // The socket is still held here and by the HTTP server, and the player asked to keep it.
    bool IsKeepConnection();
    void ResetOffset(uint64_t offset, uint64_t length, bool keep_alive);
    void Disconnect();
    bool HoldsSocket();
    bool IsSending() const { return _thread.IsRunning(); }
    void WaitForEnd() { _thread.WaitForEnding(); }

private:
    struct Chunk
    {
        HashValue k{};
        uint64_t offset_in_chunk = 0;
        uint64_t size = 0;
        uint32_t index = 0;
    };

    os::CriticalSection _lock;
    bool _keep_alive;
    std::shared_ptr<inet::HttpAcceptedSocket> _socket; // empty once disconnected
    StreamingDownloadStrategy& _strategy;
    NetworkClock& _clock;
    os::Thread _thread;
    std::atomic<bool> _wake{false}; // a new range or the end; ends the current wait
    std::string _show_id;
    int32_t _episode;
    std::string _quality;
    uint64_t _CurOffset;
    uint64_t _RemainingLength;
    uint64_t _pending_offset = 0;
    uint64_t _pending_length = 0;
    std::atomic<uint64_t> _sent{0};

    void _ThreadSendWorker();
    // One pass; false when the loop is to end.
    bool _Pass(Chunk& chunk, int64_t& prepared_at, char* buffer);
    bool _SendStream(const char* data, uint64_t length, uint64_t& written);
    void _Wait(uint32_t ms);
};
} // namespace jxq
