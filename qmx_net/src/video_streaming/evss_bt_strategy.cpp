// The BitTorrent chunk strategy's entry points: its start, the player's reads, the downloaders'
// reports and the check of chunks BitTorrent assembled.
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"

#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_bt_downloader.h"
#include "qmx_net/src/video_streaming/evss_chunk_fetch.h"
#include "qmx_net/src/video_streaming/evss_nfx_downloader.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

#include <cstring>

namespace jxq
{
namespace
{
// Makes hashes readable in the log. It reads HashValue::LEN bytes, so the pointer must have that
// many behind it.
std::string Base64(const uint8_t* bytes)
{
    std::string text(os::Base64EncodeLength(HashValue::LEN), '\0');
    os::Base64Encode(text.data(), bytes, HashValue::LEN);
    return text;
}
// The server's file exchange; without one nothing is fetched or stored.
class ServerFiles : public BTChunkFiles
{
public:
    explicit ServerFiles(EmbeddedVideoStreamingServer& server) : _server(server) {}
    // Without an exchange the answer is -1, which the scheduler reads as free to fetch. The
    // exchange is looked up on each call rather than kept.
    int64_t State(const HashValue& k) override
    {
        NetFileX* nfx = EvssNetFileX(_server);
        return nfx ? nfx->State(k) : -1;
    }
    void Withdraw(const HashValue& k) override
    {
        if(NetFileX* nfx = EvssNetFileX(_server))
            nfx->Cancel(k);
    }
    void Store(const HashValue& k, std::vector<char>& sealed) override
    {
        if(NetFileX* nfx = EvssNetFileX(_server))
            nfx->Set(k, sealed);
    }

private:
    // Not owned; the server has to outlive this object.
    EmbeddedVideoStreamingServer& _server;
};
} // namespace

BTDownloaderMaker EvssRealDownloaders(BTSessionSeam seam)
{
    // The seam is captured by value, so the maker can be kept and called after the caller's copy
    // is gone. It makes the two downloaders StrategyStart insists on, the peer-file one first and
    // the torrent second.
    return [seam](StreamingDownloadStrategy& strategy, const BTDownloadInfo& info, const std::string& quality)
    {
        EvssChunkLayout layout{info.first_chunk_size, info.chunk_size, info.chunk_count, info.total_size,
                               uint64_t(info.duration)};
        return std::vector<std::shared_ptr<Downloader>>{
            std::make_shared<NFXDownloader>(strategy, layout, quality),
            std::make_shared<BTDownloader>(strategy, info, seam)};
    };
}

// An empty maker selects the real downloaders. A files object passed in stays the caller's and
// must outlive the strategy; with none, the strategy owns a ServerFiles. The last initialiser
// dereferences _own_files, so that member has to be declared before _files.
BTChunkStrategy::BTChunkStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality,
                                 BTDownloaderMaker maker, BTChunkFiles* files)
    : StreamingDownloadStrategy(server, quality), _maker(maker ? std::move(maker) : EvssRealDownloaders()),
      _own_files(files ? nullptr : std::make_unique<ServerFiles>(server)),
      _files(files ? *files : *_own_files)
{
}

// The senders and both downloaders call into this class: the downloaders end first, then the
// senders, and only then are the downloaders let go, so no sender reaches one that is gone.
BTChunkStrategy::~BTChunkStrategy()
{
    StrategyStop();
    // Done without the scheduling lock: Term ends a downloader's thread, and that thread may be
    // waiting for the lock to report a chunk. Holding it here could leave each waiting for the
    // other.
    for(const std::shared_ptr<Downloader>& downloader : _downloaders)
        downloader->Term();
    _Cleanup();
}

// The first call builds and seeds the downloaders; later calls, such as after StrategyStop, only
// start the existing ones again, with the finished flags kept. If the server has no torrent
// information the list stays empty, and reads go straight to the stored chunks.
void BTChunkStrategy::StrategyStart()
{
    uint8_t fresh = 0;
    os::CriticalSection::Holder hold(_schedule_lock);
    // The exchange from 0 to 1 succeeds for one caller only, so the downloaders are built once.
    if(!_started.compare_exchange_strong(fresh, 1))
    {
        for(const std::shared_ptr<Downloader>& downloader : _downloaders)
            downloader->Start();
        return;
    }
    BTDownloadInfo info;
    if(!GetServer().GetBitTorrentChunkInfo(GetQuality(), info))
        return;
    _first_chunk_size = info.first_chunk_size;
    _chunk_size = info.chunk_size;
    _chunk_count = info.chunk_count;
    _total_size = info.total_size;
    _duration = info.duration;
    _downloaders = _maker(*this, info, GetQuality());
    // The scheduler always works with a pair and does not check for a missing half. Any other
    // number is dropped, since the rest of the class treats an empty list as having no
    // downloaders.
    if(_downloaders.size() != 2)
    {
        _downloaders.clear();
        return;
    }
    _finished.assign(_chunk_count, false);
    for(const std::shared_ptr<Downloader>& downloader : _downloaders)
        downloader->Init(); // one that fails stays idle
    // Comes last because it needs the flags sized and both downloaders initialised before it can
    // assign anything.
    _Seed();
}

void BTChunkStrategy::OnState(nlohmann::ordered_json& state)
{
    // Taken before the scheduling lock, in the same order as the base class call in StrategyStop.
    Statistics statistics = GetStatistics();
    os::CriticalSection::Holder hold(_schedule_lock);
    state["type"] = "BTChunkStrategy";
    state["cur_chunk"] = _cur_chunk;
    state["load_time"] = statistics.load_time;
    for(const std::shared_ptr<Downloader>& downloader : _downloaders)
        downloader->OnState(state);
}

void BTChunkStrategy::StrategyStop()
{
    StreamingDownloadStrategy::StrategyStop(); // before the scheduling lock: see Threads
    os::CriticalSection::Holder hold(_schedule_lock);
    for(const std::shared_ptr<Downloader>& downloader : _downloaders)
        downloader->Stop();
    // Without a position the scheduler assigns nothing, and the next PrepareChunk counts as a move
    // whatever chunk it names, so scheduling resumes from there.
    _cur_chunk = -1;
    _read_failures = 0;
    simple::EVSS_LOG::Debug("BTChunkStrategy stopped. Downloaders stopped.");
}

// Translates a position in the video into a chunk, and is where the scheduler learns that the
// player has moved. Further reads within the same chunk change nothing, so downloads are not
// reshuffled on every call.
bool BTChunkStrategy::PrepareChunk(uint64_t offset, HashValue& k, uint64_t& offset_in_chunk,
                                   uint64_t& chunk_size, uint32_t& chunk_index)
{
    if(!EvssPrepareChunk(GetServer(), GetQuality(), offset, k, offset_in_chunk, chunk_size, chunk_index))
    {
        simple::EVSS_LOG::Warn("Failed to get chunk info for offset:{}", offset);
        return false;
    }
    os::CriticalSection::Holder hold(_schedule_lock);
    if(int64_t(chunk_index) != _cur_chunk)
    {
        _cur_chunk = chunk_index;
        _read_failures = 0;
        _CheckAndReassignTasks();
    }
    return true;
}

// Tries the torrent first, then the peer-file downloader, and counts failed reads in a row. Once
// there are more than FAILED_READS_MAX, the chunk is given to another downloader. The failed
// result is still returned, so the caller has to read again to benefit.
int64_t BTChunkStrategy::GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk,
                                      uint64_t size, void* buffer)
{
    os::CriticalSection::Holder hold(_schedule_lock);
    if(_downloaders.empty())
        return EvssReadChunk(GetServer(), k, offset_in_chunk, size, buffer);
    int64_t read = _Torrent().GetChunkData(chunk_index, k, offset_in_chunk, size, buffer);
    if(read == -1) // not its chunk, or its torrent is not ready
        read = _PeerFile().GetChunkData(chunk_index, k, offset_in_chunk, size, buffer);
    // Zero bytes count as a failure too: the chunk may be assigned but nothing at this offset has
    // arrived.
    if(read > 0)
    {
        _read_failures = 0;
        return read;
    }
    if(++_read_failures <= FAILED_READS_MAX)
        return read;
    uint64_t r0, r1;
    Downloader& fast = _Faster(r0, r1);
    Downloader& other = &fast == &_PeerFile() ? _Torrent() : _PeerFile();
    int64_t previous;
    // If the faster one is already on this chunk, taking it away would lose its progress, so the
    // other joins in, but only when idle. Otherwise the faster one drops its work and takes this
    // chunk.
    if(fast.GetDownloadChunkIndex() == int64_t(chunk_index))
    {
        if(other.IsIdle())
            other.AssignChunk(chunk_index, previous);
    }
    else
    {
        fast.CancelCurrentDownload();
        fast.AssignChunk(chunk_index, previous);
    }
    // Gives the new arrangement a full run of attempts before the chunk is moved again.
    _read_failures = 0;
    return read;
}

uint64_t BTChunkStrategy::GetExternalDownloadRate()
{
    os::CriticalSection::Holder hold(_schedule_lock);
    // Counts the torrent alone; the peer-file downloader's rate is not included.
    return _downloaders.empty() ? 0 : _Torrent().GetDownloadRate();
}

void BTChunkStrategy::NotifyDisconnect()
{
    os::CriticalSection::Holder hold(_schedule_lock);
    // Only the position is forgotten. Running downloads carry on, but a chunk that finishes now
    // brings no successor, so the downloaders run dry by themselves.
    _cur_chunk = -1;
}

// The peer-file downloader's report. It carries no data, so nothing is checked or stored here; the
// torrent's chunks come through SetFinishedChunk instead. The flag is set before the next chunk is
// chosen, so that the search passes over this one.
bool BTChunkStrategy::NotifyChunkDownloadFinished(uint8_t downloader_type, uint64_t chunk_index,
                                                  int64_t& next_chunk)
{
    os::CriticalSection::Holder hold(_schedule_lock);
    _SetFinished(int64_t(chunk_index));
    if(downloader_type == EVSS_NFX_DOWNLOADER && !_downloaders.empty())
        _FetchNextChunkIndex(downloader_type, chunk_index, next_chunk);
    else
        next_chunk = -1;
    return true;
}

// Turns a plain chunk into the encrypted form the exchange stores, checking it at both ends: size
// and hash before, hash of the result after. The key k is set only on success, while sealed may
// already hold data when the answer is false.
bool BTChunkStrategy::_Seal(uint64_t chunk_index, const std::vector<uint8_t>& data, HashValue& k,
                            std::vector<char>& sealed)
{
    std::vector<EvssChunk> found;
    if(GetServer().GetChunkInfoWithIndex(chunk_index, 1, GetQuality(), found) != 1)
        return false;
    const EvssChunk& chunk = found[0];
    if(data.size() != chunk.size)
    {
        simple::EVSS_LOG::Info(
            "SetFinishedChunk check size fail, chunk_index:{} length:{} bt_size:{} chunks.h:{}", chunk_index,
            chunk.size, data.size(), Base64(chunk.h.Bytes));
        return false;
    }
    uint8_t digest[ext::ipp::SHA256_SIZE];
    // Compares whatever digest holds at the moment of the call, so each hash has to be computed
    // into it just before.
    auto matches = [&](const HashValue& expected, const char* what)
    {
        if(std::memcmp(digest, expected.Bytes, sizeof(digest)) == 0)
            return true;
        simple::EVSS_LOG::Info(
            "SetFinishedChunk check fail, chunk_index:{} length:{} {}(base64):{} expected:{}", chunk_index,
            data.size(), what, Base64(digest), Base64(expected.Bytes));
        return false;
    };
    ext::ipp::Sha256(data.data(), data.size(), digest);
    if(!matches(chunk.h, "chunk_hash"))
        return false;
    // Fills the last cipher block, each added byte holding the number added: 1003 bytes leave 11
    // over, so five bytes of value 5 follow. A size that divides evenly gets none, unlike standard
    // PKCS#7. Any other padding would change the encrypted hash and fail the check below.
    size_t padding = data.size() % ext::ipp::AES_BLOCK_SIZE
                         ? ext::ipp::AES_BLOCK_SIZE - data.size() % ext::ipp::AES_BLOCK_SIZE
                         : 0;
    sealed.assign(data.begin(), data.end());
    sealed.resize(data.size() + padding, char(padding));
    // The key is the plain chunk's own hash, so the same chunk always encrypts to the same bytes
    // and can be matched against k. It is encrypted in place.
    if(!ext::ipp::Aes256EcbEncrypt(chunk.h.Bytes, sealed.data(), sealed.data(), uint32_t(sealed.size())))
        return false;
    ext::ipp::Sha256(sealed.data(), sealed.size(), digest);
    if(!matches(chunk.k, "chunk_crypt_hash"))
        return false;
    k = chunk.k;
    simple::EVSS_LOG::Debug("SetFinishedChunk: chunk_index: {}, file hash: {}, content size: {}", chunk_index,
                            chunk.k_text, sealed.size());
    return true;
}

// Takes a chunk the torrent assembled, seals it, stores it and names the next one. A refused chunk
// changes no state, and next_chunk is left as the caller set it.
bool BTChunkStrategy::SetFinishedChunk(uint8_t downloader_type, uint64_t chunk_index,
                                       std::vector<uint8_t>& data, int64_t& next_chunk)
{
    HashValue k;
    std::vector<char> sealed;
    if(!_Seal(chunk_index, data, k, sealed)) // outside the lock: hashing and ciphering take a while
        return false;
    os::CriticalSection::Holder hold(_schedule_lock);
    // Flag and store both come before the choice of the next chunk, so the search sees this one as
    // done.
    _SetFinished(int64_t(chunk_index));
    _files.Store(k, sealed);
    if(downloader_type == EVSS_BT_DOWNLOADER && !_downloaders.empty())
        _FetchNextChunkIndex(downloader_type, chunk_index, next_chunk);
    else
        next_chunk = -1;
    return true;
}

int64_t BTChunkStrategy::CurrentChunk()
{
    os::CriticalSection::Holder hold(_schedule_lock);
    return _cur_chunk;
}

// The locked form for outside callers; code already under the scheduling lock uses _IsFinished. An
// index too large for the signed type turns negative and answers false.
bool BTChunkStrategy::IsFinished(uint64_t chunk)
{
    os::CriticalSection::Holder hold(_schedule_lock);
    return _IsFinished(int64_t(chunk));
}
} // namespace jxq
