// The BitTorrent chunk strategy's scheduling: which chunk each of its two downloaders takes, at
// the start, when the player moves and when one of them finished a chunk. Every function here
// runs under the scheduling lock.
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

#include <algorithm>

namespace jxq
{
// A negative index (-1 stands for no chunk) and one past the end both answer false, so callers
// need no range check of their own. False does not prove that the chunk is missing: the exchange
// may hold it whole before anyone has recorded it here.
bool BTChunkStrategy::_IsFinished(int64_t chunk) const
{
    return chunk >= 0 && uint64_t(chunk) < _finished.size() && _finished[size_t(chunk)];
}

void BTChunkStrategy::_SetFinished(int64_t chunk)
{
    if(chunk >= 0 && uint64_t(chunk) < _finished.size())
        _finished[size_t(chunk)] = true;
}

// Turns a run of chunk indexes into the keys the exchange knows them by, in index order, so ks[i]
// belongs to chunk first + i. Callers rely on that mapping and take an empty result as the end of
// their search.
std::vector<HashValue> BTChunkStrategy::_Ks(int64_t first, uint64_t count)
{
    std::vector<EvssChunk> chunks;
    std::vector<HashValue> ks;
    if(first < 0 || count == 0)
        return ks;
    GetServer().GetChunkInfoWithIndex(uint64_t(first), uint32_t(count), GetQuality(), chunks);
    for(const EvssChunk& chunk : chunks)
        ks.push_back(chunk.k);
    return ks;
}

// Asks the exchange itself rather than the finished flags. A chunk without a key answers -1, the
// same as one that is free to fetch.
int64_t BTChunkStrategy::_ChunkState(int64_t index)
{
    std::vector<HashValue> ks = _Ks(index, 1);
    return ks.empty() ? -1 : _files.State(ks[0]);
}

// Works out how many chunks the player gets through while one chunk downloads at this rate. With
// chunks of 1,000,000 bytes, a total of 100,000,000 and a duration of 200,000, play is 2000; at a
// rate of 250,000 a download takes 4000, so lead is 2. Division rounds down, which is why callers
// add 1. On false, lead is left untouched.
bool BTChunkStrategy::_Lead(uint64_t rate, uint64_t& lead) const
{
    uint64_t play = _total_size ? _chunk_size * uint64_t(_duration) / _total_size : 0;
    if(rate == 0 || play == 0)
        return false;
    lead = (_chunk_size * 1000 / rate) / play;
    return true;
}

// Equal rates, including two zeros at the start, make the torrent the faster one.
// _FetchNextChunkIndex breaks ties the same way, and the two must agree or the downloaders would
// swap roles between calls.
Downloader& BTChunkStrategy::_Faster(uint64_t& r0, uint64_t& r1)
{
    r0 = _PeerFile().GetLastNonZeroDownloadRate();
    r1 = _Torrent().GetLastNonZeroDownloadRate();
    return r0 > r1 ? _PeerFile() : _Torrent();
}

// Walks the first chunks once: the peer-file downloader takes the first free one, and the torrent
// a later one. A refused assignment leaves the count as it was, so the next chunk is tried for the
// same downloader.
void BTChunkStrategy::_Seed()
{
    std::vector<HashValue> ks = _Ks(0, SEEDED_CHUNKS);
    if(ks.empty())
    {
        simple::EVSS_LOG::Error("No chunks available to download");
        return;
    }
    int assigned = 0;
    int64_t previous;
    for(size_t i = 0; i < ks.size() && assigned < 2; i++)
    {
        int64_t state = _files.State(ks[i]);
        if(state == STORED_WHOLE)
            _SetFinished(int64_t(i));
        else if(assigned == 0)
        {
            // A chunk the exchange already fetches (0 to 999) is passed over.
            if(state == -1 && _PeerFile().AssignChunk(i, previous))
                assigned = 1;
        }
        else if(state < PEER_FILE_BEHIND)
        {
            // The torrent takes over a chunk the exchange has barely begun, so the exchange is
            // told to drop it first; otherwise both would fetch the same bytes.
            if(state >= 0)
                _files.Withdraw(ks[i]);
            if(_Torrent().AssignChunk(i, previous))
                assigned = 2;
        }
    }
}

// Decides whether a downloader may take this chunk, and acts on the answer: a chunk found whole is
// recorded as finished, and one the torrent takes over is withdrawn from the exchange. Call it
// only for a chunk about to be assigned. For the peer-file downloader, any chunk not yet whole
// will do.
bool BTChunkStrategy::_EvaluateChunkDownloadStatus(const HashValue& k, int64_t index, bool is_bt)
{
    int64_t state = _files.State(k);
    if(state == STORED_WHOLE)
    {
        _SetFinished(index);
        return false;
    }
    if(is_bt && state >= PEER_FILE_AHEAD)
        return false; // the exchange is far enough along
    if(is_bt && state >= 0 && state <= PEER_FILE_BEHIND)
        _files.Withdraw(k);
    return true;
}

// Looks from start towards the end for a chunk to fetch, asking for keys a batch at a time.
// Answers -1 when start is negative, the end is reached or the server gives no keys.
int64_t BTChunkStrategy::_FindNextChunkIndex(int64_t start, int64_t skip, bool is_bt)
{
    const int64_t n = int64_t(_chunk_count);
    while(start >= 0 && start < n)
    {
        // Finished chunks are passed over by their flags first, so a batch of keys is not spent on
        // a stretch already fetched.
        while(start < n && (start == skip || _IsFinished(start)))
            start++;
        std::vector<HashValue> ks = _Ks(start, SEARCH_BATCH);
        if(ks.empty())
            return -1;
        for(size_t i = 0; i < ks.size(); i++)
            if(int64_t index = start + int64_t(i);
               !_IsFinished(index) && _EvaluateChunkDownloadStatus(ks[i], index, is_bt))
                return index;
        start += int64_t(ks.size());
    }
    return -1;
}

// The same search from the last chunk down to low, for a downloader too slow to stay just ahead of
// the player: what it fetches at the end is needed last.
int64_t BTChunkStrategy::_FindNextChunkIndexInReverse(int64_t low, int64_t skip, bool is_bt)
{
    int64_t top = int64_t(_chunk_count) - 1;
    while(top >= low && low >= 0)
    {
        while(top >= low && (top == skip || _IsFinished(top)))
            top--;
        if(top < low)
            return -1;
        // The batch ends at top and is cut off at low. With a batch of 20, top 99 and low 85, base
        // is 85 and 15 keys are asked for.
        int64_t base = std::max(top - int64_t(SEARCH_BATCH) + 1, low);
        std::vector<HashValue> ks = _Ks(base, uint64_t(top - base + 1));
        if(ks.empty())
            return -1;
        for(int64_t j = int64_t(ks.size()) - 1; j >= 0; j--)
            if(int64_t index = base + j;
               !_IsFinished(index) && _EvaluateChunkDownloadStatus(ks[size_t(j)], index, is_bt))
                return index;
        top = base - 1;
    }
    return -1;
}

// Places the slower downloader where its chunk can arrive before the player does. With a known
// rate it starts lead + 1 chunks past the urgent one; with none, or when that lies past the end,
// it works back from the end but not below far. One batch is examined, and if nothing in it fits
// the downloader gets no chunk.
void BTChunkStrategy::_AssignChunkToSlowDownloader(int64_t urgent, Downloader& slow)
{
    const int64_t n = int64_t(_chunk_count);
    uint64_t rate = slow.GetLastNonZeroDownloadRate(), lead = 0;
    int64_t ahead = -1;
    if(rate > 0)
    {
        if(!_Lead(rate, lead))
            return; // a chunk plays in less than one unit
        // With urgent at 10 and a lead of 2, the player reaches chunk 12 as the download ends, so
        // 13 is the first with time to spare.
        ahead = urgent + int64_t(lead) + 1;
    }
    const int64_t far = urgent + int64_t(SLOW_DISTANCE);
    if(far >= n && ahead >= n)
        return;
    int64_t start;
    bool forward = ahead >= 0 && ahead < n;
    if(forward)
        start = ahead;
    else
    {
        // Finds the last unfinished chunk, so that the batch covers a stretch where there is still
        // something to fetch.
        int64_t top = n - 1;
        while(top >= far && _IsFinished(top))
            top--;
        if(top < far)
            return;
        start = std::max(top - int64_t(SEARCH_BATCH) + 1, far);
    }
    std::vector<HashValue> ks = _Ks(start, SEARCH_BATCH);
    for(size_t step = 0; step < ks.size(); step++)
    {
        size_t i = forward ? step : ks.size() - 1 - step;
        int64_t index = start + int64_t(i), previous;
        if(!_IsFinished(index) && _EvaluateChunkDownloadStatus(ks[i], index, _IsBt(slow)))
        {
            slow.AssignChunk(uint64_t(index), previous);
            return;
        }
    }
}

// Runs when the player enters another chunk. The faster downloader gets the chunk needed now, and
// the slower one is moved ahead if it is idle or has fallen behind. With the player at 10 and the
// slower one still on 8, the faster takes 10, and 8 is cancelled for a chunk further on.
void BTChunkStrategy::_CheckAndReassignTasks()
{
    const int64_t c = _cur_chunk, n = int64_t(_chunk_count);
    if(c == -1 || _downloaders.empty())
        return;
    uint64_t r0, r1;
    Downloader& fast = _Faster(r0, r1);
    Downloader& slow = &fast == &_PeerFile() ? _Torrent() : _PeerFile();
    // The slower downloader's own rate; zero means it has none to plan with, so the fixed distance
    // is used instead.
    const uint64_t min_rate = std::min(r0, r1);
    const int64_t fast_chunk = fast.GetDownloadChunkIndex();
    int64_t slow_chunk = slow.GetDownloadChunkIndex(), previous;
    bool slow_moved = false;
    const int64_t far = c + int64_t(SLOW_DISTANCE);
    // A slow downloader lagging behind the player goes ahead. Cancelled, it holds no chunk, also
    // when nothing lies that far ahead: else the urgent chunk could be the one it just dropped.
    if(slow_chunk != -1 && slow_chunk < far && min_rate == 0)
    {
        slow.CancelCurrentDownload();
        slow_chunk = -1;
        if(far < n)
        {
            int64_t j = _FindNextChunkIndexInReverse(far, c, _IsBt(slow));
            slow_moved = j != -1 && slow.AssignChunk(uint64_t(j), previous);
            slow_chunk = slow_moved ? j : -1;
        }
    }
    // The chunk the player needs now.
    int64_t urgent = c;
    // The flag is tested first to spare a lookup; the exchange is then asked, since it may have
    // completed the chunk without a report reaching this class.
    if(_IsFinished(c) || _ChunkState(c) == STORED_WHOLE)
    {
        _SetFinished(c);
        if(c >= n - 1 || _IsFinished(c + 1))
            return;
        urgent = c + 1;
        if(_ChunkState(urgent) == STORED_WHOLE)
        {
            _SetFinished(urgent);
            return;
        }
    }
    // Someone is already on it, and assigning it again would disturb a running download.
    if(urgent == fast_chunk || urgent == slow_chunk)
        return;
    if(!fast.AssignChunk(uint64_t(urgent), previous))
    {
        simple::EVSS_LOG::Warn("Failed to assign urgent download index: {}", urgent);
        return;
    }
    if(slow_moved || urgent == n - 1)
        return;
    if(slow_chunk == -1)
        _AssignChunkToSlowDownloader(urgent, slow);
    else if(slow_chunk <= urgent)
    {
        slow.CancelCurrentDownload();
        _AssignChunkToSlowDownloader(urgent, slow);
    }
}

// Picks the notifier's next chunk and answers it through next, since the notifier assigns itself;
// the other downloader, if idle, is assigned directly. Next stays -1 when there is no playing
// position or the player is on the last chunk.
void BTChunkStrategy::_FetchNextChunkIndex(uint8_t type, uint64_t done, int64_t& next)
{
    next = -1;
    const int64_t c = _cur_chunk, n = int64_t(_chunk_count);
    if(c == -1 || c >= n - 1)
        return;
    const bool is_bt = type == EVSS_BT_DOWNLOADER;
    Downloader& other = is_bt ? _PeerFile() : _Torrent();
    int64_t other_chunk = other.GetDownloadChunkIndex();
    // The other was fetching the chunk that has just been finished, so its work is pointless;
    // dropping it lets it be given a new chunk below.
    if(other_chunk == int64_t(done))
    {
        other.CancelCurrentDownload();
        other_chunk = -1;
    }
    uint64_t r0 = _PeerFile().GetLastNonZeroDownloadRate(), r1 = _Torrent().GetLastNonZeroDownloadRate();
    simple::EVSS_LOG::Debug("_FetchNextChunkIndex is_bt_type: {} nfx_rate: {} bt_rate: {}", is_bt, r0, r1);
    // The notifier is the slower one (the peer-file downloader on equal rates).
    const bool slower = is_bt ? r1 < r0 : r0 <= r1;
    const int64_t close = c + int64_t(SLOW_DISTANCE) < n ? c + int64_t(SLOW_DISTANCE) : -1;
    int64_t target = close;
    bool far = true;
    // With no rate, or chunks that play in no time, the distance from the player is fixed.
    if(uint64_t lead; _Lead(std::min(r0, r1), lead))
    {
        // With the player at 10 of 100 chunks, a lead of 2 gives target 13 and a forward search. A
        // lead of 95 gives 106, past the end, so the search runs backwards from the last chunk
        // down to the fixed distance.
        int64_t ahead = c + int64_t(lead) + 1;
        far = ahead >= n;
        target = far ? close : ahead;
    }
    // The slower downloader goes ahead; the faster stays at the playing position.
    const int64_t own = slower ? target : c, for_other = slower ? c : target;
    if(own != -1)
        next = far && slower ? _FindNextChunkIndexInReverse(own, other_chunk, is_bt)
                             : _FindNextChunkIndex(own, other_chunk, is_bt);
    if(for_other == -1 || !other.IsIdle())
        return;
    // The notifier's choice is passed as the one to skip, because it is not yet assigned and the
    // other downloader could not otherwise know of it.
    int64_t j = far && !slower ? _FindNextChunkIndexInReverse(for_other, next, _IsBt(other))
                               : _FindNextChunkIndex(for_other, next, _IsBt(other));
    int64_t previous;
    if(j != -1)
        other.AssignChunk(uint64_t(j), previous);
}
} // namespace jxq
