#pragma once
// jxq::NFXDownloader: the peer-file downloader. It works on one chunk at a time: an assigned
// chunk is handed to the file exchange, which fetches it from the show's peers or its data host,
// and the downloader's thread watches the exchange's progress on it. Once the chunk is stored
// whole, it reports the chunk to its strategy (NotifyChunkDownloadFinished, type 3) and takes the
// chunk the strategy answers, or goes idle. Its thread looks every 500 ms while it works, every
// 1000 ms while idle, and retries a failed chunk lookup every 300 ms.
//
// Threads: assignments come from any thread (the strategy's callers and the downloader's own
// thread) and are serialised by a lock, which is never held while the strategy is called; the
// thread reads the current chunk without it.
// On failure: AssignChunk answers false for an index past the layout or a chunk the server does
// not hold, changing nothing; Stop and CancelCurrentDownload leave whatever the exchange is
// fetching to it.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/video_streaming/evss_downloader.h"
#include "qmx_net/src/video_streaming/evss_video_info.h"

#include <string>

namespace jxq
{
class NFXDownloader : public Downloader
{
public:
    static constexpr uint32_t IDLE_LOOK_MS = 1000;
    static constexpr uint32_t BUSY_LOOK_MS = 500;
    static constexpr uint32_t LOOKUP_RETRY_MS = 300;

    // The layout of the quality whose chunks the server's lookups give.
    NFXDownloader(StreamingDownloadStrategy& strategy, const EvssChunkLayout& layout,
                  const std::string& quality);
    // Ends the thread if Term has not.
    ~NFXDownloader() override;

    bool Init() override;
    void Start() override {}
    void Stop() override { _current_chunk = -1; }
    bool AssignChunk(uint64_t chunk_index, int64_t& previous_chunk) override;
    void CancelCurrentDownload() override { _current_chunk = -1; }
    // The node's last rate of file-exchange data that was not 0, from peers and the cloud.
    uint64_t GetLastNonZeroDownloadRate() override;
    int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override;
    uint8_t GetDownloaderType() override { return EVSS_NFX_DOWNLOADER; }

protected:
    void _ThreadDownload() override;

private:
    os::CriticalSection _lock;
    const EvssChunkLayout _layout;
    const std::string _quality;

    // The chunk's lookup in the server; false when it holds none.
    bool _Lookup(uint64_t chunk_index, EvssChunk& chunk);
    // One look at the current chunk; answers how long to sleep before the next one (0: none).
    uint32_t _Look(int64_t& seen, bool& fresh, HashValue& k);
};
} // namespace jxq
