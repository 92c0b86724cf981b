// What the download strategies read of the chunks of a quality, and the state answer.
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"

namespace jxq
{
namespace
{
// Fills the fields that depend only on the chunk; index must be below the number of chunks. A hash
// that does not decode is replaced by an empty HashValue, while k_text keeps the original text.
void Describe(const VideoInfo& info, uint64_t index, EvssChunk& chunk)
{
    const VideoInfo::Item& item = info.chunks[index];
    chunk.k_text = item.k;
    if(!EvssDecodeHash(item.k, chunk.k))
        chunk.k = HashValue{};
    if(!EvssDecodeHash(item.h, chunk.h))
        chunk.h = HashValue{};
    chunk.size = info.ChunkSize(index);
    chunk.index = uint32_t(index);
}
} // namespace

// Finds the chunk that holds a byte offset of the video and where in it that byte lies. False
// means an unknown quality or an offset that Locate rejects; chunk is then untouched.
bool EmbeddedVideoStreamingServer::GetChunkInfoWithOffset(uint64_t offset, const std::string& quality,
                                                          EvssChunk& chunk)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    const VideoInfo* info = _Quality(quality);
    uint64_t index, in_chunk;
    if(!info || !info->Locate(offset, index, in_chunk))
        return false;
    Describe(*info, index, chunk);
    chunk.offset_in_chunk = in_chunk;
    chunk.episode_url = _EpisodeBaseUrl;
    chunk.swarm = EvssShowSwarm(_ShowId);
    return true;
}

// Appends up to count chunks starting at first and returns how many were added. Of 10 chunks,
// first 8 and count 5 add two; a first beyond the end adds none.
uint32_t EmbeddedVideoStreamingServer::GetChunkInfoWithIndex(uint64_t first, uint32_t count,
                                                             const std::string& quality,
                                                             std::vector<EvssChunk>& chunks)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    const VideoInfo* info = _Quality(quality);
    if(!info)
        return 0;
    uint32_t added = 0;
    // All chunks belong to the same show, so the swarm is worked out once before the loop.
    DhtAddress swarm = EvssShowSwarm(_ShowId);
    for(uint64_t index = first; added < count && index < info->chunks.size(); index++, added++)
    {
        EvssChunk chunk;
        Describe(*info, index, chunk);
        chunk.episode_url = _EpisodeBaseUrl;
        chunk.swarm = swarm;
        chunks.push_back(std::move(chunk));
    }
    return added;
}

// Copies the layout under the lock, so the caller gets sizes, chunk count and duration that belong
// together.
bool EmbeddedVideoStreamingServer::GetChunkBaseInfo(const std::string& quality, EvssChunkLayout& layout)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    const VideoInfo* info = _Quality(quality);
    if(!info)
        return false;
    layout = {info->first_chunk_size, info->chunk_size, info->chunks.size(), info->total_size, _Duration};
    return true;
}

bool EmbeddedVideoStreamingServer::GetChunkFileURLs(const std::string& quality,
                                                    std::vector<std::string>& urls, uint64_t& total_size)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    const VideoInfo* info = _Quality(quality);
    if(!info)
        return false;
    // The caller's list is replaced here, not extended.
    urls = info->file_urls;
    total_size = info->total_size;
    return true;
}

bool EmbeddedVideoStreamingServer::GetBitTorrentChunkInfo(const std::string& quality, BTDownloadInfo& out)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    const VideoInfo* info = _Quality(quality);
    if(!info)
        return false;
    // Trackers are added to those already in out, whereas the other fields are overwritten.
    out.trackers.insert(out.trackers.end(), info->trackers.begin(), info->trackers.end());
    out.magnet = info->magnet;
    out.info = info->info;
    out.first_piece_index = info->first_piece_index;
    out.file_piece_offset = info->file_piece_offset;
    // Guards the division: with a multiple of 0, piece_size keeps the value it had. A chunk size
    // of 4194304 and a multiple of 4 give pieces of 1048576 bytes.
    if(info->chunk_piece_multiple)
        out.piece_size = info->chunk_size / info->chunk_piece_multiple;
    out.first_chunk_size = info->first_chunk_size;
    out.chunk_size = info->chunk_size;
    out.chunk_count = info->chunks.size();
    out.total_size = info->total_size;
    out.duration = int64_t(_Duration);
    return true;
}

// Returns the exchange's state for the chunk's file, or -1 for an unknown quality, an index out of
// range, a hash that does not decode or no exchange.
int64_t EmbeddedVideoStreamingServer::ChunkStateWithIndex(const std::string& quality, int64_t index)
{
    // The hash is copied out under the lock, so the exchange is asked without holding it.
    HashValue k;
    {
        SharedPlaybackHolder hold(_PlaybackLock);
        const VideoInfo* info = _Quality(quality);
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        if(!info || index < 0 || uint64_t(index) >= info->chunks.size() ||
           !EvssDecodeHash(info->chunks[size_t(index)].k, k))
            return -1;
    }
    NetFileX* nfx = _Nfx();
    return nfx ? nfx->State(k) : -1;
}

// Builds the state answer from the current strategy, the manager's rates for this server's core
// and the server's own bandwidth. Without a strategy, mode is an empty object and external is 0.
std::string EmbeddedVideoStreamingServer::_OnState()
{
    nlohmann::ordered_json mode = nlohmann::ordered_json::object();
    uint64_t external = 0;
    {
        SharedPlaybackHolder hold(_PlaybackLock);
        auto found = _Strategies.find(_CurQuality);
        if(found != _Strategies.end())
        {
            found->second->OnState(mode);
            external = found->second->GetExternalDownloadRate();
        }
    }
    // The zeros matter: GetStatistics leaves both untouched for a core it does not know. It is
    // called after _PlaybackLock is released, so the manager's lock is not taken inside it.
    uint64_t cdn = 0, gdp = 0;
    _manager.GetStatistics(this, cdn, gdp);
    return "{\"bandwidth\":" + std::to_string(_stats.Rate()) + ",\"mode\":" + mode.dump() +
           ",\"source\":{\"cdn\":" + std::to_string(cdn) + ",\"gdp\":" + std::to_string(gdp) +
           ",\"external\":" + std::to_string(external) + "}}";
}
} // namespace jxq
