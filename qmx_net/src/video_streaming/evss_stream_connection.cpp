/*
 * Runs a sender thread that repeats _Pass until the connection ends: adopt a pending range,
 * prepare a chunk when the current one is used up, read bytes from the strategy, write them to the
 * socket. Only that thread changes _CurOffset and _RemainingLength; ResetOffset leaves its range
 * in the pending fields for the next pass. Disconnect, called from outside or by the sender
 * itself, empties _socket and sets stop, and either one ends the loop.
 */
#include "qmx_net/src/video_streaming/evss_stream_connection.h"

#include "qmx_net/src/video_streaming/evss_body.h"
#include "qmx_net/src/video_streaming/evss_strategy.h"
#include "simple/logger.h"

#include <sys/socket.h>
#include <thread>
#include <vector>

namespace jxq
{
VideoStreamConnection::VideoStreamConnection(std::shared_ptr<inet::HttpAcceptedSocket> socket,
                                             bool keep_alive, StreamingDownloadStrategy& strategy,
                                             NetworkClock& clock, uint64_t offset, uint64_t length,
                                             int32_t episode, const std::string& show_id,
                                             const std::string& quality)
    : _keep_alive(keep_alive), _socket(std::move(socket)), _strategy(strategy), _clock(clock),
      _show_id(show_id), _episode(episode), _quality(quality), _CurOffset(offset), _RemainingLength(length)
{
}

VideoStreamConnection::~VideoStreamConnection() = default;

bool VideoStreamConnection::StartSending()
{
    return _thread.Create([this] { _ThreadSendWorker(); }).IsRunning();
}

bool VideoStreamConnection::IsSameConnection(const inet::HttpAcceptedSocket* socket, int32_t episode,
                                             const std::string& show_id)
{
    os::CriticalSection::Holder hold(_lock);
    return _socket && _socket.get() == socket && _show_id == show_id && _episode == episode;
}

bool VideoStreamConnection::IsKeepConnection()
{
    os::CriticalSection::Holder hold(_lock);
    // The count includes this object's own reference, so above 1 means that somebody else still
    // holds the socket.
    return _socket && _keep_alive && _socket.use_count() > 1;
}

bool VideoStreamConnection::HoldsSocket()
{
    os::CriticalSection::Holder hold(_lock);
    return _socket != nullptr;
}

// A second call before the next pass replaces the first range. A length of 0 starts no range,
// because _Pass takes a zero pending length to mean that none waits.
void VideoStreamConnection::ResetOffset(uint64_t offset, uint64_t length, bool keep_alive)
{
    {
        os::CriticalSection::Holder hold(_lock);
        _pending_offset = offset;
        _pending_length = length;
        _keep_alive = keep_alive;
    }
    _wake = true;
    _clock.Wake();
}

void VideoStreamConnection::Disconnect()
{
    std::shared_ptr<inet::HttpAcceptedSocket> socket;
    {
        os::CriticalSection::Holder hold(_lock);
        // Only the first caller finds the socket, so NotifyDisconnect is called at most once per
        // connection.
        if(!_socket)
            return;
        socket = std::move(_socket);
    }
    // Shut down, not closed: a send of the sender thread may be about to use the descriptor,
    // which must not be handed out again meanwhile. Its last holder closes it.
    socket->Shutdown();
    socket.reset();
    _strategy.NotifyDisconnect();
    _thread.stop = true;
    _wake = true;
    _clock.Wake();
    uint64_t sent = _sent;
    simple::EVSS_LOG::Debug("Disconnect, Sent:{}, FZ:{}", sent, EvssFileSize(sent, 'B'));
}

void VideoStreamConnection::_Wait(uint32_t ms)
{
    _clock.Sleep(ms, _wake);
    // Clearing the flag loses no news: ResetOffset and Disconnect change the locked state before
    // they set it, and the next pass reads that state first.
    _wake = false;
}

bool VideoStreamConnection::_SendStream(const char* data, uint64_t length, uint64_t& written)
{
    std::shared_ptr<inet::HttpAcceptedSocket> socket;
    {
        os::CriticalSection::Holder hold(_lock);
        // Copied under the lock but used outside it, so that Disconnect can take the lock and shut
        // the socket down while send blocks.
        socket = _socket;
    }
    if(!socket)
        return false;
    // The reference keeps the descriptor open for the whole send.
    ssize_t result = send(socket->GetHandle(), data, length, MSG_NOSIGNAL);
    socket.reset();
    if(result > 0)
    {
        written = uint64_t(result);
        return true;
    }
    simple::EVSS_LOG::Debug("VideoStreamConnection::_SendStream Disconnect ret:{}", result);
    Disconnect();
    return false;
}

void VideoStreamConnection::_ThreadSendWorker()
{
    simple::EVSS_LOG::Debug("_ThreadSendWorker start, Offset:{}, Remaining:{}", _CurOffset, _RemainingLength);
    Chunk chunk;
    int64_t prepared_at = -1;
    std::vector<char> buffer(PIECE * PIECES_PER_SEND);
    _wake = false;
    while(!_thread.stop && _Pass(chunk, prepared_at, buffer.data()))
    {
    }
    simple::EVSS_LOG::Debug("_ThreadSendWorker exit triggered");
}

bool VideoStreamConnection::_Pass(Chunk& chunk, int64_t& prepared_at, char* buffer)
{
    {
        os::CriticalSection::Holder hold(_lock);
        if(!_socket)
            return false;
        if(_pending_length != 0)
        {
            _CurOffset = _pending_offset;
            _RemainingLength = _pending_length;
            _pending_offset = _pending_length = 0;
            // An empty chunk has offset and size 0, which makes the test below call PrepareChunk
            // for the new offset.
            chunk = Chunk();
            simple::EVSS_LOG::Debug("ThreadSendWorker Reset, Offset:{}, Remaining:{}", _CurOffset,
                                    _RemainingLength);
        }
    }
    if(_RemainingLength == 0)
    {
        // Asked again after each idle wait, so a kept socket that its other holder drops is
        // noticed without a wake.
        if(!IsKeepConnection())
        {
            simple::EVSS_LOG::Debug("Disconnect Triggered, Offset:{}, RemainingLength:{}", _CurOffset,
                                    _RemainingLength);
            Disconnect();
        }
        else
            _Wait(IDLE_WAIT_MS);
        return true;
    }
    if(chunk.offset_in_chunk >= chunk.size)
    {
        if(!_strategy.PrepareChunk(_CurOffset, chunk.k, chunk.offset_in_chunk, chunk.size, chunk.index))
        {
            simple::EVSS_LOG::Debug("Disconnect due to PrepareChunk failure, Offset:{}, RemainingLength:{}",
                                    _CurOffset, _RemainingLength);
            Disconnect();
            return true;
        }
        prepared_at = _clock.MonotonicMs();
    }
    // Reads start on a 1024-byte boundary: at offset 5000 in the chunk the read starts at 4096 and
    // skip is 904.
    uint64_t aligned = chunk.offset_in_chunk / ALIGN * ALIGN;
    int64_t got = _strategy.GetChunkData(chunk.index, chunk.k, aligned, PIECE, buffer);
    if(prepared_at >= 0 && got > 0)
    {
        _strategy.ReportChunkLoadTime(uint64_t(_clock.MonotonicMs() - prepared_at));
        prepared_at = -1;
    }
    int64_t skip = int64_t(chunk.offset_in_chunk % ALIGN);
    // Bytes that end before the wanted one count as no data, and the same offset is tried again
    // after the wait. Past this test filled exceeds skip, so the unsigned subtractions below
    // cannot wrap.
    if(got <= skip)
    {
        simple::EVSS_LOG::Debug("Download no data, ret:{} chunk_offset:{} _CurOffset:{}", got, aligned,
                                _CurOffset);
        _Wait(NO_DATA_WAIT_MS);
        return true;
    }
    // The pieces that follow within the chunk and the range, while each is read whole, go out in
    // the same write.
    uint64_t filled = uint64_t(got);
    // With 10000 bytes left, skip 904 and a large enough chunk, full reads bring filled to 4096,
    // 8192 and 12288; the 11384 usable bytes then cover the range and n becomes 10000.
    for(int64_t more = got; more == PIECE && filled < uint64_t(PIECE) * PIECES_PER_SEND &&
                            filled - uint64_t(skip) < _RemainingLength && aligned + filled < chunk.size;
        filled += uint64_t(std::max<int64_t>(more, 0)))
        more = _strategy.GetChunkData(chunk.index, chunk.k, aligned + filled, PIECE, buffer + filled);
    uint64_t n = std::min<uint64_t>(filled - uint64_t(skip), _RemainingLength);
    uint64_t written = 0;
    if(_SendStream(buffer + skip, n, written))
    {
        _sent += written;
        // A write may take fewer bytes than offered, and the rest is read again. If 1000 bytes go
        // out from offset 5000, the next pass wants 6000, reads from 5120 and skips 880.
        _RemainingLength -= written;
        _CurOffset += written;
        chunk.offset_in_chunk += written;
        _strategy.ReportBytesSent(written);
        if(_RemainingLength == 0)
            simple::EVSS_LOG::Debug("_ThreadSendWorker Finish _CurOffset: {} _RemainingLength: {} ts: {}",
                                    _CurOffset, _RemainingLength, _clock.WallMs());
    }
    return true;
}
} // namespace jxq
