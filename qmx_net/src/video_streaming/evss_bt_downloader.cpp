/*
 * Downloads a video chunk by chunk from a torrent through a libtorrent session whose disk is
 * BTDiskIo. AssignChunk works out the pieces that cover a chunk and raises their priority; the
 * thread in _ThreadDownload then follows the alerts: metadata known, piece finished, piece read.
 * Once the last required piece has been read, _OnReadPiece joins the chunk, passes it to the
 * strategy and takes up the chunk the strategy names next. _lock guards the torrent handle and the
 * piece tables, while the current chunk and the rate can also be read without it. Init must come
 * first, as it creates the session that the thread uses.
 */
#include "qmx_net/src/video_streaming/evss_bt_downloader.h"

#include "qmx_net/src/video_streaming/evss_bt_disk_io.h"
#include "qmx_net/src/video_streaming/evss_bt_no_delay.h"
#include "qmx_net/src/video_streaming/evss_bt_torrent_description.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
// The longest wait for an alert, and so about how long the loop can sit idle before it looks at
// _Exiting again.
constexpr int ALERT_WAIT_S = 1;

lt::settings_pack SessionSettings()
{
    lt::settings_pack pack;
    // The mask decides which alerts the session produces; _ThreadDownload depends on those for
    // metadata, finished pieces and errors.
    pack.set_int(lt::settings_pack::alert_mask, int(BTDownloader::ALERT_MASK));
    // In libtorrent 0 means no limit.
    pack.set_int(lt::settings_pack::upload_rate_limit, 0);
    pack.set_int(lt::settings_pack::max_allowed_in_request_queue, 8);
    pack.set_int(lt::settings_pack::send_buffer_watermark, 1024);
    pack.set_int(lt::settings_pack::connections_limit, 200);
    pack.set_int(lt::settings_pack::max_peerlist_size, 500);
    pack.set_int(lt::settings_pack::active_downloads, 1);
    pack.set_int(lt::settings_pack::active_seeds, 1);
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    return pack;
}
} // namespace

BTDownloader::BTDownloader(StreamingDownloadStrategy& strategy, BTDownloadInfo info, BTSessionSeam seam)
    : Downloader(strategy), _info(std::move(info)), _seam(std::move(seam))
{
}

// The thread calls _ThreadDownload of this class, so it ends before the class goes.
BTDownloader::~BTDownloader()
{
    Term();
    // The thread uses _session without a lock, so the session may go only after Term has ended the
    // thread.
    _session.reset();
}

uint64_t BTDownloader::_Now() { return uint64_t(_Strategy().GetServer().GetClock().WallMs()); }

// Builds the session, adds the torrent and starts the thread. A second call is refused while a
// session exists, and a piece size of 0 is refused because the chunk geometry divides by it.
bool BTDownloader::Init()
{
    if(_info.piece_size == 0 || _session)
        return false;
    lt::add_torrent_params params;
    if(!BTDescribeTorrent(_info, params))
        return false;
    // Moved from a string: GCC 12 at -O3 takes a literal's assignment here for overlapping copies.
    params.save_path = std::string(".");
    params.extensions.push_back(BTNoDelayExtension);
    lt::settings_pack pack = SessionSettings();
    // Runs after the defaults are set and before they are moved into the session, so its changes
    // win.
    if(_seam)
        _seam(pack, params);
    lt::session_params session(std::move(pack));
    // Room for CHUNKS_CACHED chunks, counted in pieces: a chunk of 4 MiB in pieces of 1 MiB counts
    // as 4. The division rounds down.
    uint32_t limit = uint32_t(_info.chunk_size / _info.piece_size) * CHUNKS_CACHED;
    session.disk_io_constructor = [limit](lt::io_context& io, const lt::settings_interface&, lt::counters&)
    { return std::make_unique<BTDiskIo>(io, limit); };
    _session = std::make_unique<lt::session>(std::move(session));
    // Returns before the torrent is added; its handle arrives with add_torrent_alert, which
    // _OnMetadata stores. Until then _torrent is not valid, and the methods that need it do
    // nothing or answer with a default.
    _session->async_add_torrent(std::move(params));
    return _StartThread();
}

lt::torrent_handle BTDownloader::Handle()
{
    os::CriticalSection::Holder hold(_lock);
    return _torrent;
}

// Reads _torrent, which the thread replaces in _OnMetadata, so callers hold _lock.
bool BTDownloader::_IsTorrentHandleValid() const { return _torrent.is_valid(); }

bool BTDownloader::_InfoKnown() const { return _torrent_info != nullptr; }

int BTDownloader::_PieceCount() const { return _torrent_info ? _torrent_info->num_pieces() : 0; }

void BTDownloader::Start()
{
    os::CriticalSection::Holder hold(_lock);
    if(_IsTorrentHandleValid())
        _torrent.resume();
}

void BTDownloader::Stop()
{
    os::CriticalSection::Holder hold(_lock);
    if(_IsTorrentHandleValid())
    {
        if(_torrent.flags() & lt::torrent_flags::paused)
            return;
        _torrent.pause();
        // With each piece set to dont_download, a later Start does not go on fetching the old
        // chunk; AssignChunk raises the priorities it needs.
        if(_InfoKnown())
            _torrent.prioritize_pieces(
                std::vector<lt::download_priority_t>(size_t(_PieceCount()), lt::dont_download));
    }
    _current_chunk = -1;
    _assigned_at = 0;
}

// Makes chunk_index the chunk to fetch and gives back the one it replaces. previous_chunk is
// written only when the chunk really changes, not when the index is refused or already current.
bool BTDownloader::AssignChunk(uint64_t chunk_index, int64_t& previous_chunk)
{
    if(chunk_index >= _info.chunk_count || _info.piece_size == 0)
        return false;
    if(int64_t(chunk_index) == _current_chunk.load())
        return true;
    os::CriticalSection::Holder hold(_lock);
    // Asked again under the lock, because another thread may have assigned this chunk since the
    // first test, and a second pass would throw away pieces already received.
    if(int64_t(chunk_index) == _current_chunk.load())
        return true;
    previous_chunk = _current_chunk.exchange(int64_t(chunk_index));
    simple::EVSS_LOG::Debug("AssignChunk BT assign a chunk index:{}", chunk_index);
    bool valid = _IsTorrentHandleValid();
    // The old pieces are lowered before the new ones are raised, because neighbouring chunks can
    // share a piece: it is lowered here and raised again below. In the other order the shared
    // piece would never arrive.
    for(int piece : _required_pieces)
        if(valid && _InfoKnown() && piece < _PieceCount())
        {
            _torrent.piece_priority(lt::piece_index_t(piece), lt::dont_download);
            simple::EVSS_LOG::Debug("AssignChunk BT remove piece:{}", piece);
        }
    _received_pieces.clear();
    _required_pieces.clear();
    _last_rate = 0;
    _assigned_at = _Now();
    // The pieces that hold the chunk's first and last byte, with those between. With
    // first_piece_index 5, file_piece_offset 300, pieces of 1000 and a first chunk of 2500 bytes,
    // chunk 0 ends at 5 + 2799 / 1000 = 7 and needs pieces 5 to 7; chunk 1 starts in piece 7 as
    // well.
    for(int piece = _info.FirstPiece(chunk_index); piece <= _info.LastPiece(chunk_index); piece++)
    {
        _required_pieces.insert(piece);
        // Without a torrent the piece is only noted; _OnMetadata applies the priorities later
        // through _SetRequiredPiecePriority.
        if(!valid)
            continue;
        // A piece that is already there brings no new piece_finished_alert, so its read is
        // requested here; the bytes come with a read_piece_alert.
        if(_torrent.have_piece(lt::piece_index_t(piece)))
        {
            _torrent.read_piece(lt::piece_index_t(piece));
            simple::EVSS_LOG::Debug("AssignChunk read_piece, piece index {}", piece);
        }
        if(_InfoKnown() && piece < _PieceCount() &&
           _torrent.piece_priority(lt::piece_index_t(piece)) != lt::download_priority_t(TOP_PRIORITY))
        {
            _torrent.piece_priority(lt::piece_index_t(piece), lt::download_priority_t(TOP_PRIORITY));
            simple::EVSS_LOG::Debug("AssignChunk BT begin download piece:{}", piece);
        }
    }
    return true;
}

void BTDownloader::CancelCurrentDownload()
{
    if(_current_chunk.load() == -1)
        return;
    os::CriticalSection::Holder hold(_lock);
    simple::EVSS_LOG::Debug("BT cancel a chunk index:{}", _current_chunk.load());
    if(_IsTorrentHandleValid() && _InfoKnown())
        _torrent.prioritize_pieces(
            std::vector<lt::download_priority_t>(size_t(_PieceCount()), lt::dont_download));
    _assigned_at = 0;
    _current_chunk = -1;
    // With no required pieces, alerts that still arrive for the cancelled chunk are ignored by
    // _OnPieceFinished and _OnReadPiece.
    _required_pieces.clear();
    _received_pieces.clear();
}

// Raises the pieces of a chunk that was assigned before the metadata came. False means there is
// still no torrent or no metadata.
bool BTDownloader::_SetRequiredPiecePriority()
{
    os::CriticalSection::Holder hold(_lock);
    if(!_IsTorrentHandleValid() || !_InfoKnown())
        return false;
    for(int piece : _required_pieces)
        if(piece < _PieceCount() &&
           _torrent.piece_priority(lt::piece_index_t(piece)) != lt::download_priority_t(TOP_PRIORITY))
        {
            _torrent.piece_priority(lt::piece_index_t(piece), lt::download_priority_t(TOP_PRIORITY));
            simple::EVSS_LOG::Debug("_SetRequiredPiecePriority begin download piece:{}", piece);
        }
    return true;
}

uint64_t BTDownloader::GetLastNonZeroDownloadRate()
{
    os::CriticalSection::Holder hold(_lock);
    if(!_IsTorrentHandleValid())
        return 0;
    // The stored rate is kept until AssignChunk sets it to 0; only then is the session asked for
    // its present rate, which may itself be 0.
    if(_last_rate.load() == 0)
        _last_rate = uint64_t(_torrent.status().download_rate);
    return _last_rate.load();
}

uint64_t BTDownloader::GetDownloadRate()
{
    os::CriticalSection::Holder hold(_lock);
    return _IsTorrentHandleValid() ? uint64_t(_torrent.status().download_rate) : 0;
}

void BTDownloader::OnState(nlohmann::ordered_json& state)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_IsTorrentHandleValid())
        return;
    lt::torrent_status status = _torrent.status();
    state["torrent"] = status.name;
    state["download_rate"] = status.download_rate;
    state["upload_rate"] = status.upload_rate;
    state["seeds"] = status.num_seeds;
    state["peers"] = status.num_peers;
}

// Copies video bytes from the received pieces in order and returns how many it got, stopping at
// the first piece that is missing. In the example of pieces 5 to 7, 2500 bytes from position 0
// come as 700 from piece 5 (after its offset of 300), 1000 from piece 6 and 800 from piece 7. The
// caller holds _lock.
uint64_t BTDownloader::_CopyReceived(uint64_t from, uint64_t length, char* out)
{
    uint64_t copied = 0;
    for(int piece = _info.PieceOf(from); copied < length; piece++)
    {
        auto found = _received_pieces.find(piece);
        if(found == _received_pieces.end() || !found->second.bytes)
            break;
        uint64_t begin = copied == 0 ? _info.OffsetInPiece(from) : 0;
        uint64_t size = uint64_t(found->second.size);
        // A piece that ends before the wanted byte stops the copy; otherwise size - begin would
        // wrap around, both being unsigned.
        if(begin >= size)
            break;
        uint64_t n = std::min(size - begin, length - copied);
        std::memcpy(out + copied, found->second.bytes.get() + begin, n);
        copied += n;
    }
    return copied;
}

// Gives what has arrived of the current chunk, even before it is complete. The answer is -1 when
// the chunk is not the current one or the torrent is not ready, 0 when the offset is past the
// chunk's end or the piece there has not arrived, and otherwise the number of bytes copied.
int64_t BTDownloader::GetChunkData(uint32_t chunk_index, const HashValue&, uint64_t offset_in_chunk,
                                   uint64_t size, void* buffer)
{
    // Being the current chunk also means that the index is below chunk_count, as AssignChunk
    // refuses others; ChunkLength relies on that.
    if(int64_t(chunk_index) != _current_chunk.load() || !_metadata_ready.load() || _info.piece_size == 0)
        return -1;
    os::CriticalSection::Holder hold(_lock);
    if(!_IsTorrentHandleValid())
        return -1;
    uint64_t length = _info.ChunkLength(chunk_index);
    if(offset_in_chunk >= length)
        return 0;
    return int64_t(_CopyReceived(_info.ChunkStart(chunk_index) + offset_in_chunk,
                                 std::min(length - offset_in_chunk, size), static_cast<char*>(buffer)));
}

// Stops the torrent first, then ends the thread. The destructor calls it too, so it may run when
// Init never made a session, hence the test on _session.
bool BTDownloader::Term()
{
    Stop();
    return _EndThread(
        [this]
        {
            if(_session)
                _session->post_session_stats(); // an alert that ends the loop's wait
        });
}

void BTDownloader::_OnMetadata(const lt::torrent_handle& handle)
{
    {
        os::CriticalSection::Holder hold(_lock);
        _torrent = handle;
        if(_IsTorrentHandleValid())
            _torrent_info = _torrent.torrent_file();
        // A torrent added by magnet link has no info dictionary yet: the handle is kept, and
        // metadata_received_alert calls this method again.
        if(!_InfoKnown())
            return;
        _metadata_ready = true;
        // By default libtorrent fetches the whole torrent, so each piece is switched off before
        // those of the assigned chunk are raised.
        _torrent.prioritize_pieces(
            std::vector<lt::download_priority_t>(size_t(_PieceCount()), lt::dont_download));
    }
    // Called after the block above has ended, because it takes _lock itself.
    _SetRequiredPiecePriority();
}

void BTDownloader::_OnPieceFinished(const lt::piece_finished_alert& alert)
{
    os::CriticalSection::Holder hold(_lock);
    int piece = static_cast<int>(alert.piece_index);
    if(!_IsTorrentHandleValid() || alert.handle != _torrent || !_required_pieces.count(piece))
        return;
    _last_rate = uint64_t(_torrent.status().download_rate);
    // The alert carries no data, so the piece is read back; the bytes arrive later as a
    // read_piece_alert for _OnReadPiece.
    _torrent.read_piece(alert.piece_index);
}

// Stores one piece and, when it was the last one missing, delivers the chunk. Returns true when a
// required piece could not be read, so that the loop has the torrent checked again.
bool BTDownloader::_OnReadPiece(const lt::read_piece_alert& alert)
{
    bool recheck = false;
    std::vector<uint8_t> chunk;
    int64_t current;
    uint64_t assigned_at;
    {
        os::CriticalSection::Holder hold(_lock);
        int piece = static_cast<int>(alert.piece);
        if(_required_pieces.empty())
            return false;
        if(_required_pieces.count(piece) && !_received_pieces.count(piece))
        {
            // The buffer is a shared array, so keeping it here holds the bytes after the alert
            // itself is gone. It is null when the read failed, as it does for a piece the cache
            // has dropped.
            if(alert.buffer)
                _received_pieces[piece] = {alert.buffer, alert.size};
            else
                recheck = true;
        }
        current = _current_chunk.load();
        // Not complete until there are as many received pieces as required ones; duplicates were
        // left out above, so the counts can be compared.
        if(_received_pieces.size() != _required_pieces.size() || current == -1)
            return recheck;
        simple::EVSS_LOG::Debug("bt all piece finished, chunk index {}", current);
        uint64_t length = _info.ChunkLength(uint64_t(current));
        chunk.resize(length);
        uint64_t copied =
            _CopyReceived(_info.ChunkStart(uint64_t(current)), length, reinterpret_cast<char*>(chunk.data()));
        if(copied != length)
        {
            simple::EVSS_LOG::Warn("read_piece_alert piece: {} no data",
                                   _info.PieceOf(_info.ChunkStart(uint64_t(current)) + copied));
            return recheck;
        }
        assigned_at = _assigned_at;
    }
    uint64_t now = _Now();
    // Bytes per millisecond times 1000: 2000000 bytes in 4000 ms give 500 * 1000 = 500000 bytes a
    // second. The tests avoid a division by zero and a chunk without a start time.
    if(assigned_at && now != assigned_at)
        _last_rate = (chunk.size() / (now - assigned_at)) * 1000;
    int64_t next = -1;
    // Called without _lock, on a copy of the chunk, so other calls can use the downloader, or
    // assign another chunk, while the strategy works.
    _Strategy().SetFinishedChunk(EVSS_BT_DOWNLOADER, uint64_t(current), chunk, next);
    int64_t after = _current_chunk.load();
    // If another chunk was assigned meanwhile, that choice stands and next is not used. Otherwise
    // next is taken up, and -1 means there is nothing more to fetch.
    if(after == -1 || after == current)
    {
        int64_t previous;
        if(next == -1)
            CancelCurrentDownload();
        else
            AssignChunk(uint64_t(next), previous);
    }
    _OnChunkPassedOn();
    return recheck;
}

// The thread's loop: waits for alerts, hands each to its handler in the order they came, and asks
// for at most one recheck for each batch.
void BTDownloader::_ThreadDownload()
{
    std::vector<lt::alert*> alerts;
    while(!_Exiting())
    {
        // A null answer means that the wait ran out, and the loop goes back to test _Exiting.
        if(!_session->wait_for_alert(lt::seconds(ALERT_WAIT_S)))
            continue;
        // The alerts belong to the session and stay valid until the next pop_alerts, so the batch
        // is dealt with before the loop comes round.
        _session->pop_alerts(&alerts);
        bool recheck = false;
        for(lt::alert* alert : alerts)
        {
            if(auto* added = lt::alert_cast<lt::add_torrent_alert>(alert))
            {
                simple::EVSS_LOG::Debug("bt alert, add_torrent_alert: {}", added->message());
                _OnMetadata(added->handle);
            }
            else if(auto* metadata = lt::alert_cast<lt::metadata_received_alert>(alert))
            {
                simple::EVSS_LOG::Debug("bt alert, metadata_received_alert: {}", metadata->message());
                _OnMetadata(metadata->handle);
            }
            else if(auto* finished = lt::alert_cast<lt::piece_finished_alert>(alert))
            {
                simple::EVSS_LOG::Debug("bt alert, piece_finished_alert: {}", finished->message());
                _OnPieceFinished(*finished);
            }
            else if(auto* read = lt::alert_cast<lt::read_piece_alert>(alert))
            {
                simple::EVSS_LOG::Debug("bt alert, read_piece_alert: {}", read->message());
                recheck |= _OnReadPiece(*read);
            }
            else if(auto* failed = lt::alert_cast<lt::torrent_error_alert>(alert))
                simple::EVSS_LOG::Debug("bt alert, torrent_error_alert: {}", failed->message());
        }
        // Taken after the batch, since the handlers lock for themselves.
        os::CriticalSection::Holder hold(_lock);
        if(recheck && _IsTorrentHandleValid())
        {
            // The session still counts a dropped piece as present and would not fetch it again.
            // The recheck compares its pieces with the cache, so the lost ones become missing and
            // can be downloaded.
            _torrent.force_recheck();
            simple::EVSS_LOG::Debug("bt force recheck");
        }
    }
}
} // namespace jxq
