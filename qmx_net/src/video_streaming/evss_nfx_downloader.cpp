/*
 * Fetches a quality's chunks one at a time through the file exchange, steered by _current_chunk,
 * which is -1 when there is nothing to do. AssignChunk starts the fetch and sets that index; the
 * thread repeats _Look, which resolves the index to the chunk's k, asks the exchange how much of
 * it is stored and reports a whole chunk to the strategy. The strategy's answer becomes the next
 * assignment or idleness. Reads of chunk data and of the rate do not depend on the current chunk.
 */
#include "qmx_net/src/video_streaming/evss_nfx_downloader.h"

#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_chunk_fetch.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

namespace jxq
{
namespace
{
constexpr int64_t STORED_WHOLE = 1000; // per mille
} // namespace

NFXDownloader::NFXDownloader(StreamingDownloadStrategy& strategy, const EvssChunkLayout& layout,
                             const std::string& quality)
    : Downloader(strategy), _layout(layout), _quality(quality)
{
}

// The thread calls _ThreadDownload of this class, so it ends before the class goes.
NFXDownloader::~NFXDownloader() { Term(); }

bool NFXDownloader::Init() { return _StartThread(); }

bool NFXDownloader::_Lookup(uint64_t chunk_index, EvssChunk& chunk)
{
    std::vector<EvssChunk> found;
    if(_Strategy().GetServer().GetChunkInfoWithIndex(chunk_index, 1, _quality, found) != 1)
        return false;
    chunk = std::move(found[0]);
    return true;
}

bool NFXDownloader::AssignChunk(uint64_t chunk_index, int64_t& previous_chunk)
{
    if(chunk_index >= _layout.chunk_count)
        return false;
    if(int64_t(chunk_index) == _current_chunk.load())
        return true;
    os::CriticalSection::Holder hold(_lock);
    int64_t current = _current_chunk.load();
    // Asked again under the lock: another thread may have assigned this chunk meanwhile, and it
    // would be handed to the exchange twice.
    if(int64_t(chunk_index) == current)
        return true;
    EvssChunk chunk;
    if(!_Lookup(chunk_index, chunk))
        return false;
    simple::EVSS_LOG::Debug("[EVSS] NFX assign a chunk index:{} chunk.k:{} size:{}", chunk_index,
                            chunk.k_text, chunk.size);
    EvssStartChunkDownload(_Strategy().GetServer(), chunk);
    previous_chunk = current;
    // Written last, so a failed lookup leaves the former chunk current.
    _current_chunk = int64_t(chunk_index);
    return true;
}

uint64_t NFXDownloader::GetLastNonZeroDownloadRate()
{
    uint64_t rate = 0;
    EmbeddedVideoStreamingServer& server = _Strategy().GetServer();
    server.GetManager().GetStatistics(&server, rate);
    return rate;
}

int64_t NFXDownloader::GetChunkData(uint32_t, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                                    void* buffer)
{
    return EvssReadChunk(_Strategy().GetServer(), k, offset_in_chunk, size, buffer);
}

void NFXDownloader::_ThreadDownload()
{
    int64_t seen = -1;
    bool fresh = false;
    HashValue k{};
    // A pause of 0 looks again without sleeping; a _Sleep that answers false ends the thread.
    while(!_Exiting())
        if(uint32_t pause = _Look(seen, fresh, k); pause && !_Sleep(pause))
            return;
}

uint32_t NFXDownloader::_Look(int64_t& seen, bool& fresh, HashValue& k)
{
    int64_t current = _current_chunk.load();
    // A chunk is looked up when it becomes current; fresh stays true if that fails, so the next
    // look tries again.
    if(current != seen)
        seen = current, fresh = true;
    if(current == -1)
        return IDLE_LOOK_MS;
    if(fresh)
    {
        EvssChunk chunk;
        if(!_Lookup(uint64_t(current), chunk))
        {
            simple::EVSS_LOG::Warn(
                "NFXDownloader::_ThreadDownload get chunk info fail, num_chunks:{} index:{} quality:{}", 0,
                current, _quality);
            return LOOKUP_RETRY_MS;
        }
        k = chunk.k;
        fresh = false;
    }
    NetFileX* nfx = EvssNetFileX(_Strategy().GetServer());
    if(!nfx || nfx->State(k) < STORED_WHOLE)
        return BUSY_LOOK_MS;
    int64_t next = -1;
    _Strategy().NotifyChunkDownloadFinished(EVSS_NFX_DOWNLOADER, uint64_t(current), next);
    int64_t now = _current_chunk.load();
    // Example: chunk 7 is reported and the strategy assigns 9 during the call; now is 9, seen is
    // 7, and next is ignored.
    if(now != -1 && now != seen)
        return 0; // the strategy or a caller moved it meanwhile: look at the new one at once
    int64_t previous;
    if(next == -1)
        CancelCurrentDownload();
    else
        AssignChunk(uint64_t(next), previous);
    return BUSY_LOOK_MS;
}
} // namespace jxq
