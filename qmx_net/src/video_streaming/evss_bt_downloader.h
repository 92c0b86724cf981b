#pragma once
// jxq::BTDownloader: the BitTorrent half of the BitTorrent chunk strategy. It fetches the pieces
// of one chunk at a time from the quality's torrent into memory (its session's disk is a BTDiskIo
// of three chunks' worth of pieces), answers the player's reads from the pieces while the chunk
// still comes in, and once every piece is there hands the assembled chunk to its strategy
// (SetFinishedChunk, type 16), which stores it and names the next chunk. Only the current chunk's
// pieces are wanted (priority 7); every other piece stays at 0. Each downloader has a session of
// its own with one torrent, from the magnet link, the info dictionary or both.
//
// Threads: the alert loop runs on the downloader's thread; the other calls come from the
// strategy's callers and from the loop. The lock covers the current chunk's pieces and its
// assignment time; the current chunk and the last rate are atomics also read without it. The
// loop never calls the strategy while it holds the lock. libtorrent runs its own thread.
// On failure: Init answers false for an unusable torrent (a magnet link that does not parse with
// an info that cannot be read, or no piece size), with nothing started; a piece read back without
// data forces a recheck of the torrent after the alert batch; a chunk the strategy refuses is
// dropped and the downloader waits for another.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"
#include "qmx_net/src/video_streaming/evss_downloader.h"

#include <boost/shared_array.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>

namespace jxq
{
class BTDownloader : public Downloader
{
public:
    static constexpr uint32_t ALERT_MASK = 0x400049; // error, storage, status, piece progress
    static constexpr uint32_t CHUNKS_CACHED = 3;
    static constexpr int TOP_PRIORITY = 7;

    BTDownloader(StreamingDownloadStrategy& strategy, BTDownloadInfo info, BTSessionSeam seam = nullptr);
    // Ends the thread if Term has not, then the session.
    ~BTDownloader() override;

    bool Init() override;
    void Start() override;
    void Stop() override;
    bool AssignChunk(uint64_t chunk_index, int64_t& previous_chunk) override;
    void CancelCurrentDownload() override;
    uint64_t GetLastNonZeroDownloadRate() override;
    int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override;
    bool Term() override;
    void OnState(nlohmann::ordered_json& state) override;
    uint64_t GetDownloadRate() override;
    uint8_t GetDownloaderType() override { return EVSS_BT_DOWNLOADER; }

    const BTDownloadInfo& Info() const { return _info; }
    bool MetadataReady() const { return _metadata_ready.load(); }
    // The torrent, for the tests' look at its pieces (invalid until it was added).
    lt::torrent_handle Handle();

protected:
    void _ThreadDownload() override;
    // On the downloader's thread, once a finished chunk was handed over and the next one assigned
    // or the download cancelled; for the tests.
    virtual void _OnChunkPassedOn() {}

private:
    struct ReceivedPiece
    {
        boost::shared_array<char> bytes; // null when the read gave none
        int size = 0;
    };

    const BTDownloadInfo _info;
    const BTSessionSeam _seam;
    std::unique_ptr<lt::session> _session;
    lt::torrent_handle _torrent;
    std::shared_ptr<const lt::torrent_info> _torrent_info;
    std::atomic<bool> _metadata_ready{false};
    os::CriticalSection _lock;
    std::unordered_set<int> _required_pieces;
    std::map<int, ReceivedPiece> _received_pieces;
    uint64_t _assigned_at = 0; // ms, wall clock; 0 when none
    std::atomic<uint64_t> _last_rate{0};

    bool _IsTorrentHandleValid() const;
    // The torrent's info is known (under the lock or on the loop).
    bool _InfoKnown() const;
    int _PieceCount() const;
    bool _SetRequiredPiecePriority();
    void _OnMetadata(const lt::torrent_handle& handle);
    void _OnPieceFinished(const lt::piece_finished_alert& alert);
    // Answers whether the batch needs a recheck.
    bool _OnReadPiece(const lt::read_piece_alert& alert);
    // Copies the video bytes from the position on out of the received pieces, up to the first
    // piece missing; answers how many. Under the lock.
    uint64_t _CopyReceived(uint64_t from, uint64_t length, char* out);
    uint64_t _Now();
};
} // namespace jxq
