/*
 * Serves the video requests of one quality through connections that the strategy owns as raw
 * pointers. OnVideoRequest works out the byte range, then under _connections_lock either points
 * the connection on the same socket at the new range or starts another, and disconnects the rest
 * that still hold a socket. Ended connections are deleted by later requests or by _Cleanup, which
 * the destructor runs. The chunk methods here are plain defaults, and the statistics have a lock
 * of their own.
 */
#include "qmx_net/src/video_streaming/evss_strategy.h"

#include "Nubo/core/inet/http_response.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_net/src/video_streaming/evss_stream_connection.h"
#include "simple/logger.h"

#include <strings.h>

namespace jxq
{
StreamingDownloadStrategy::StreamingDownloadStrategy(EmbeddedVideoStreamingServer& server,
                                                     const std::string& quality)
    : _server(server), _quality(quality)
{
}

StreamingDownloadStrategy::~StreamingDownloadStrategy() { _Cleanup(); }

// Only disconnects: the objects stay listed until OnVideoRequest collects them or _Cleanup deletes
// them.
void StreamingDownloadStrategy::StrategyStop()
{
    os::CriticalSection::Holder hold(_connections_lock);
    for(VideoStreamConnection* connection : _connections)
    {
        simple::EVSS_LOG::Debug("StrategyStop Disconnect");
        connection->Disconnect();
    }
}

void StreamingDownloadStrategy::_Cleanup()
{
    os::CriticalSection::Holder hold(_connections_lock);
    // All are disconnected before the first wait, so they wind down side by side instead of one
    // after another.
    for(VideoStreamConnection* connection : _connections)
    {
        simple::EVSS_LOG::Debug("_Cleanup Disconnect, ts: {}", _server.GetClock().WallMs());
        connection->Disconnect();
    }
    for(VideoStreamConnection* connection : _connections)
    {
        // Sending must have ended before the delete. The list lock is held meanwhile, so a
        // connection must not need it in order to end.
        connection->WaitForEnd();
        delete connection;
    }
    _connections.clear();
    // Taken inside _connections_lock; taking the two the other way round elsewhere could deadlock.
    os::CriticalSection::Holder stats(_statistics_lock);
    _statistics.Clear();
}

bool StreamingDownloadStrategy::OnVideoRequest(inet::HttpResponse& response, uint64_t total_size,
                                               int32_t episode, const std::string& show_id)
{
    // Without a Range header these values stand, and the whole video goes out as partial content
    // from byte 0.
    unsigned long long start = 0, length = total_size;
    if(!response.GetHeaderField("Range: bytes=").IsEmpty() &&
       !response.ParseRequestRange(total_size, &start, &length))
    {
        rt::hash_map<rt::String, rt::String> extra;
        extra[rt::String("Content-Range")] = rt::String(("bytes */" + std::to_string(total_size)).c_str());
        response.SendHttpError(416, extra);
        return true;
    }
    rt::String_Ref connection_value = response.GetHeaderField("Connection:");
    // The length test makes the match exact and keeps the comparison inside the value; a missing
    // header counts as no keep-alive.
    bool keep_alive =
        connection_value.GetLength() == 10 && strncasecmp(connection_value.Begin(), "keep-alive", 10) == 0;
    std::shared_ptr<inet::HttpAcceptedSocket> socket = response.GetConnection();
    auto send_header = [&]
    {
        // The last byte is inclusive: start 500 and length 100 give 500 to 599.
        response.SendPartialContentHeader(nullptr, length, inet::TinyHttpd::MIME_STRING_MP4, start,
                                          start + length - 1, total_size, true);
    };
    std::vector<VideoStreamConnection*> finished;
    {
        os::CriticalSection::Holder hold(_connections_lock);
        bool reused = false;
        size_t kept = 0;
        for(VideoStreamConnection* connection : _connections)
        {
            bool holds = connection->HoldsSocket();
            // A connection is collected only when it has let go of its socket and stopped sending.
            // Those beyond COLLECTED_MAX stay listed for a later request, which bounds the work
            // done in this one.
            if(!holds && !connection->IsSending() && finished.size() < COLLECTED_MAX)
            {
                finished.push_back(connection);
                continue;
            }
            if(!reused && holds && connection->IsSameConnection(socket.get(), episode, show_id))
            {
                // The header must go out before ResetOffset, after which the connection may write
                // video bytes to the same socket; the same holds for StartSending below.
                send_header();
                connection->ResetOffset(start, length, keep_alive);
                reused = true;
            }
            else if(holds)
            {
                simple::EVSS_LOG::Debug("New Request Disconnect");
                connection->Disconnect();
            }
            // Compacts the list in place; kept never passes the read position, so no unread entry
            // is overwritten.
            _connections[kept++] = connection;
        }
        _connections.resize(kept);
        if(!reused && socket)
        {
            auto* connection = new VideoStreamConnection(socket, keep_alive, *this, _server.GetClock(), start,
                                                         length, episode, show_id, _quality);
            send_header();
            if(connection->StartSending())
                _connections.push_back(connection);
            else
            {
                simple::EVSS_LOG::Error("new connection start fail!");
                delete connection;
            }
        }
    }
    // Done outside the lock, so waiting here does not hold up other requests or StrategyStop.
    for(VideoStreamConnection* connection : finished)
    {
        connection->WaitForEnd();
        delete connection;
    }
    return true;
}

// The defaults from here on leave their output parameters untouched; the bool ones report success
// and GetChunkData returns 0.
bool StreamingDownloadStrategy::PrepareChunk(uint64_t, HashValue&, uint64_t&, uint64_t&, uint32_t&)
{
    return true;
}

int64_t StreamingDownloadStrategy::GetChunkData(uint32_t, const HashValue&, uint64_t, uint64_t, void*)
{
    return 0;
}

bool StreamingDownloadStrategy::SetFinishedChunk(uint8_t, uint64_t, std::vector<uint8_t>&, int64_t&)
{
    return true;
}

bool StreamingDownloadStrategy::NotifyChunkDownloadFinished(uint8_t, uint64_t, int64_t&) { return true; }

void StreamingDownloadStrategy::ReportChunkLoadTime(uint64_t ms)
{
    os::CriticalSection::Holder hold(_statistics_lock);
    // The first time is taken whole, as averaging with the initial value would distort it. Later
    // ones count half: 100 then 200 gives 150, and 50 after that gives 100.
    if(_statistics.first_sample)
    {
        _statistics.load_time = int64_t(ms);
        _statistics.first_sample = false;
    }
    else
        _statistics.load_time = int64_t(float(ms) * 0.5f + float(_statistics.load_time) * 0.5f);
}

// Goes to the server's single counter, so the strategies of all its qualities feed one send rate.
void StreamingDownloadStrategy::ReportBytesSent(uint64_t bytes) { _server.GetSendRate().AddBytes(bytes); }

StreamingDownloadStrategy::Statistics StreamingDownloadStrategy::GetStatistics()
{
    os::CriticalSection::Holder hold(_statistics_lock);
    return _statistics;
}
} // namespace jxq
