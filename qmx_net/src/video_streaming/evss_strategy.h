#pragma once
// jxq::StreamingDownloadStrategy: the download strategy of one quality of the episode that
// plays. The base serves the player's requests of "video.mp4" from chunks: each request's range
// goes to a video stream connection, whose sender thread pulls the bytes through PrepareChunk
// and GetChunkData; a second range on the same socket reuses its connection, and a request on a
// new socket disconnects the others. jxq::EvssStrategyFactory makes the strategies the server
// does not make itself.
//
// Threads: OnVideoRequest runs on the server's request threads, several at a time, serialised
// by the connections lock; PrepareChunk, GetChunkData and the reports on the senders' threads
// with no strategy lock held; the downloaders' reports on their own threads. A derived strategy calls
// _Cleanup in its own destructor, so that no sender calls into it once it is gone. On failure: a malformed
// Range is answered 416; a connection whose thread cannot start is deleted and logged ("new connection start
// fail!").
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace inet
{
class HttpResponse;
}

namespace jxq
{
class EmbeddedVideoStreamingServer;
class VideoStreamConnection;

class StreamingDownloadStrategy
{
public:
    static constexpr uint32_t COLLECTED_MAX = 32; // finished connections deleted per request

    struct Statistics
    {
        bool first_sample = true;
        int64_t load_time = 0; // ms, smoothed
        uint64_t request_percentage = 0;
        uint64_t cache_percentage = 0;
        uint64_t prefetech_percentage = 0;
        void Clear() { *this = Statistics(); }
    };

    StreamingDownloadStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality);
    virtual ~StreamingDownloadStrategy();
    StreamingDownloadStrategy(const StreamingDownloadStrategy&) = delete;
    StreamingDownloadStrategy& operator=(const StreamingDownloadStrategy&) = delete;

    virtual void StrategyStart() = 0;
    // Adds the strategy's members to the state object.
    virtual void OnState(nlohmann::ordered_json& state) = 0;
    virtual void OnTick() {}
    // Disconnects every connection; they stay listed until their threads end.
    virtual void StrategyStop();
    // Always true: the request has been answered.
    virtual bool OnVideoRequest(inet::HttpResponse& response, uint64_t total_size, int32_t episode,
                                const std::string& show_id);
    // The chunk that holds the video offset.
    virtual bool PrepareChunk(uint64_t offset, HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size,
                              uint32_t& chunk_index);
    // Bytes placed in buffer; 0 or negative when none are there yet.
    virtual int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk,
                                 uint64_t size, void* buffer);
    // Bits per second from sources outside the node's own services.
    virtual uint64_t GetExternalDownloadRate() { return 0; }
    virtual void ReportChunkLoadTime(uint64_t ms);
    virtual void ReportBytesSent(uint64_t bytes);
    virtual void NotifyDisconnect() {}
    // The downloaders' reports of a finished chunk, from their threads (the BitTorrent one hands
    // the bytes over); next_chunk, -1 from the caller, receives the chunk to take next (-1: none).
    // The base keeps nothing and answers true.
    virtual bool SetFinishedChunk(uint8_t downloader_type, uint64_t chunk_index, std::vector<uint8_t>& data,
                                  int64_t& next_chunk);
    virtual bool NotifyChunkDownloadFinished(uint8_t downloader_type, uint64_t chunk_index,
                                             int64_t& next_chunk);

    Statistics GetStatistics();
    EmbeddedVideoStreamingServer& GetServer() { return _server; }
    const std::string& GetQuality() const { return _quality; }

protected:
    // Disconnects every connection, waits for their threads and deletes them.
    void _Cleanup();

private:
    EmbeddedVideoStreamingServer& _server;
    const std::string _quality;
    os::CriticalSection _connections_lock;
    std::vector<VideoStreamConnection*> _connections;
    os::CriticalSection _statistics_lock;
    Statistics _statistics;
};

// The selection values of a quality's sources.
enum EvssStrategySelection : uint8_t
{
    EVSS_CHUNK_ONLY = 0x01,
    EVSS_CDN_CHUNK = 0x03,
    EVSS_MULTI_SOURCE = 0x08,
    EVSS_BIT_TORRENT = 0x11,
};

class EvssStrategyFactory
{
public:
    virtual ~EvssStrategyFactory() = default;
    // Null when this factory makes no strategy for the selection.
    virtual std::shared_ptr<StreamingDownloadStrategy>
    Create(uint8_t selection, EmbeddedVideoStreamingServer& server, const std::string& quality) = 0;
};
} // namespace jxq
