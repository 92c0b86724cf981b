#pragma once
// BTChunkStrategy: plays a quality whose chunks the file exchange holds and whose video is also a
// torrent. The player is served from chunks as by the chunk-only strategy, while two downloaders
// work ahead of it: [0] the peer-file downloader (type 3) and [1] the BitTorrent downloader (type
// 16), whose chunks the strategy checks against the episode's hashes (size, h, then k of the
// padded ciphertext), enciphers as the exchange keeps them and stores there. The faster downloader
// takes the chunk the player needs now; the slower one works further ahead, by its rate and a
// chunk's play time, or from the end of the video backwards. Chunks known complete are never
// worked on again, and a chunk BitTorrent takes over is withdrawn from the gossip layer's queue.
//
// Threads: entered from the server's request threads, the senders' threads and both downloaders'
// threads; one recursive lock serialises the scheduling (the current chunk, the failed reads, the
// finished bits) for each entry, taken after the connections lock and never while it is taken;
// the downloaders' own locks come after it. Before the first start there are no downloaders:
// reads go to the file exchange and nothing is scheduled.
// On failure: a chunk that fails a check is not stored and can be scheduled again; a downloader
// whose Init fails stays in place and never finishes a chunk; lookups that fail schedule nothing.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"
#include "qmx_net/src/video_streaming/evss_downloader.h"
#include "qmx_net/src/video_streaming/evss_strategy.h"

#include <functional>
#include <memory>
#include <vector>

namespace jxq
{
// Makes the strategy's two downloaders, [0] over the file exchange and [1] over the torrent.
using BTDownloaderMaker = std::function<std::vector<std::shared_ptr<Downloader>>(
    StreamingDownloadStrategy& strategy, const BTDownloadInfo& info, const std::string& quality)>;

// The real ones: an NFXDownloader and a BTDownloader whose session the seam may change.
BTDownloaderMaker EvssRealDownloaders(BTSessionSeam seam = nullptr);

// What the strategy asks of the file exchange about chunks, by k. The real one is the server's.
class BTChunkFiles
{
public:
    virtual ~BTChunkFiles() = default;
    // Per mille: 1000 stored, 0 to 999 while fetched, -1 when nobody fetches it.
    virtual int64_t State(const HashValue& k) = 0;
    // Takes the chunk out of the gossip layer's download queue.
    virtual void Withdraw(const HashValue& k) = 0;
    virtual void Store(const HashValue& k, std::vector<char>& sealed) = 0;
};

class BTChunkStrategy : public StreamingDownloadStrategy
{
public:
    static constexpr uint32_t SEEDED_CHUNKS = 20;
    static constexpr uint32_t SEARCH_BATCH = 10;
    static constexpr uint64_t SLOW_DISTANCE = 10; // chunks beyond the player
    static constexpr uint32_t FAILED_READS_MAX = 10;
    static constexpr int64_t STORED_WHOLE = 1000;    // per mille
    static constexpr int64_t PEER_FILE_AHEAD = 600;  // BitTorrent leaves such a chunk alone
    static constexpr int64_t PEER_FILE_BEHIND = 100; // BitTorrent takes it from the gossip queue

    // The maker, when null, makes the real downloaders; files, when null, are the server's file
    // exchange (and must outlive the strategy when given).
    BTChunkStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality,
                    BTDownloaderMaker maker = nullptr, BTChunkFiles* files = nullptr);
    ~BTChunkStrategy() override;

    void StrategyStart() override;
    void OnState(nlohmann::ordered_json& state) override;
    void StrategyStop() override;
    bool PrepareChunk(uint64_t offset, HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size,
                      uint32_t& chunk_index) override;
    int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override;
    uint64_t GetExternalDownloadRate() override;
    void NotifyDisconnect() override;
    bool SetFinishedChunk(uint8_t downloader_type, uint64_t chunk_index, std::vector<uint8_t>& data,
                          int64_t& next_chunk) override;
    bool NotifyChunkDownloadFinished(uint8_t downloader_type, uint64_t chunk_index,
                                     int64_t& next_chunk) override;

    // For the tests: the scheduling state.
    int64_t CurrentChunk();
    bool IsFinished(uint64_t chunk);

private:
    const BTDownloaderMaker _maker;
    std::unique_ptr<BTChunkFiles> _own_files;
    BTChunkFiles& _files;
    std::vector<std::shared_ptr<Downloader>> _downloaders;
    std::atomic<uint8_t> _started{0};
    os::CriticalSection _schedule_lock;
    int64_t _cur_chunk = -1;
    uint32_t _read_failures = 0;
    std::vector<bool> _finished;
    uint64_t _first_chunk_size = 0, _chunk_size = 0, _chunk_count = 0, _total_size = 0;
    int64_t _duration = 0;

    // The scheduling, under the lock.
    void _Seed();
    void _CheckAndReassignTasks();
    void _FetchNextChunkIndex(uint8_t type, uint64_t done, int64_t& next);
    int64_t _FindNextChunkIndex(int64_t start, int64_t skip, bool is_bt);
    int64_t _FindNextChunkIndexInReverse(int64_t low, int64_t skip, bool is_bt);
    void _AssignChunkToSlowDownloader(int64_t urgent, Downloader& slow);
    bool _EvaluateChunkDownloadStatus(const HashValue& k, int64_t index, bool is_bt);

    // Helpers of the scheduling.
    Downloader& _PeerFile() { return *_downloaders[0]; }
    Downloader& _Torrent() { return *_downloaders[1]; }
    // The faster downloader by their last rates (the torrent on equal rates), and the rates.
    Downloader& _Faster(uint64_t& r0, uint64_t& r1);
    static bool _IsBt(Downloader& downloader) { return downloader.GetDownloaderType() == EVSS_BT_DOWNLOADER; }
    bool _IsFinished(int64_t chunk) const;
    void _SetFinished(int64_t chunk);
    // The k of up to count chunks from first on.
    std::vector<HashValue> _Ks(int64_t first, uint64_t count);
    // The exchange's state of the chunk by index, -1 for an index outside the chunks.
    int64_t _ChunkState(int64_t index);
    // The chunks the distance at this rate covers: (chunk_size * 1000 / rate) / chunk play time;
    // false when a chunk plays in no time.
    bool _Lead(uint64_t rate, uint64_t& lead) const;
    // Checks the bytes against the chunk's hashes and answers them enciphered as the exchange
    // keeps them; false (logged) when a check fails.
    bool _Seal(uint64_t chunk_index, const std::vector<uint8_t>& data, HashValue& k,
               std::vector<char>& sealed);
};
} // namespace jxq
