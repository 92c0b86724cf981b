/*
 * Collects the bytes of one item into a single memory block, from peers through OnData and from
 * the cloud through OnCloudData. The bitmap decides whether a piece is new, and _downloaded, the
 * byte count of the new pieces, decides when the item is complete. Until Initialize has succeeded,
 * OnData can only set early pieces aside. A finished item is checked with CheckHash and then taken
 * with Detach, in that order, because Detach clears the pointer the hash reads. Members call one
 * another with _lock held, so its owner must be able to take it again.
 */
#include "qmx_net/src/gdp/gdp_download_task.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace jxq
{
namespace
{
// The later of two 32-bit times, as the clock wraps.
uint32_t Later(uint32_t a, uint32_t b) { return int32_t(b - a) > 0 ? b : a; }
} // namespace

// _last_piece is an index, not a count: a total of 2048 gives 1 and 2049 gives 2. Members are
// initialised in the order the class declares them, so _clock has to stay ahead of _created, and
// _created ahead of _last_data.
GdpDownloadTask::GdpDownloadTask(const GdpKey& key, uint32_t total, const GdpTaskInfo* info,
                                 NetworkClock& clock)
    : _clock(clock), _requested(info != nullptr), _total(total),
      _last_piece(total ? (total - 1) / GDP_PIECE_SIZE : 0), _created(_Now()), _last_data(_created)
{
    if(info)
        _info = *info;
    else
        _info.Created = 0, _info.SwarmId = 0;
    // Set after the copy, so the key argument wins over the one in info.
    _info.Key = key;
}

GdpDownloadTask::~GdpDownloadTask()
{
    if(_block)
        GdpDataInMem::Free(_block);
}

bool GdpDownloadTask::Initialize(uint32_t header, uint32_t spare, uint32_t idle_timeout_ms)
{
    os::CriticalSection::Holder hold(_lock);
    const uint8_t priority = _info.Options.Priority;
    _idle_timeout = std::max(idle_timeout_ms, priority <= 50 ? 10u : priority <= 90 ? 30u : 60u);
    if(_bytes)
        return true;
    if(_total > GDP_ITEM_MAX || !_bitmap.Init(int32_t(_total)))
        return false;
    _block = GdpDataInMem::Allocate(_info.Key.Hash, _total, header, spare);
    if(!_block)
        return false;
    _bytes = _block->Bytes(header);
    // _bytes has to be set by now, because SetDataPiece refuses while it is null. The failures
    // above return earlier, so the early pieces survive for another attempt.
    for(uint32_t i = 0; i < EARLY_PIECES && _early; i++)
        if(_early_present >> i & 1)
            SetDataPiece(int32_t(i * GDP_PIECE_SIZE), _early.get() + i * GDP_PIECE_SIZE,
                         int32_t(_PieceLengthAt(i * GDP_PIECE_SIZE)));
    _early.reset();
    _early_present = 0;
    return true;
}

ResourcePeer* GdpDownloadTask::_FindPeer(const NetworkAddress& address)
{
    for(uint32_t i = 0; i < _peer_count; i++)
        if(_peers[i].Address == address)
            return &_peers[i];
    return nullptr;
}

void GdpDownloadTask::AddPeer(const NetworkAddress& address)
{
    os::CriticalSection::Holder hold(_lock);
    if(address.IsEmpty() || _FindPeer(address) || _peer_count == MAX_PEERS)
        return;
    ResourcePeer& peer = _peers[_peer_count++];
    peer.Address = address;
    peer.Text = ResourcePeerText(address);
    peer.Start = std::max(_Now(), 1u);
}

// With a total of 2500, offset 1024 gives 1024, offset 2048 gives the short last 452, and offsets
// 100 and 3072 give 0.
uint32_t GdpDownloadTask::_PieceLengthAt(int64_t offset) const
{
    if(offset < 0 || offset % GDP_PIECE_SIZE || offset >= int64_t(_total))
        return 0;
    return uint32_t(std::min<int64_t>(GDP_PIECE_SIZE, _total - offset));
}

void GdpDownloadTask::_KeepEarly(int32_t offset, const uint8_t* data, int32_t length)
{
    // A negative offset turns into a huge piece number, -1024 into 4194303, which the bound below
    // refuses.
    const uint32_t piece = uint32_t(offset) / GDP_PIECE_SIZE;
    // Only a piece that lies within this task's item with its own length is kept: it is copied
    // into the block at initialisation, and the block holds the task's total, not the packet's.
    if(piece >= EARLY_PIECES || length <= 0 || uint32_t(length) != _PieceLengthAt(offset))
        return;
    if(!_early)
        _early.reset(new(std::nothrow) uint8_t[EARLY_PIECES * GDP_PIECE_SIZE]);
    if(!_early)
        return;
    std::memcpy(_early.get() + piece * GDP_PIECE_SIZE, data, size_t(length));
    _early_present |= uint16_t(1u << piece);
}

bool GdpDownloadTask::OnData(int32_t offset, const uint8_t* data, int32_t length,
                             const NetworkAddress& sender)
{
    os::CriticalSection::Holder hold(_lock);
    if(_downloaded >= _total)
        return true;
    AddPeer(sender);
    const uint32_t now = _Now();
    _last_data = now;
    if(!_bytes)
    {
        _KeepEarly(offset, data, length);
        return false;
    }
    if(offset == 0 && length == 4)
    {
        if(ResourcePeer* peer = _FindPeer(sender))
        {
            // The echo of the probe that _RequestPieces sends, low byte first. Later keeps the
            // newer time, so an echo overtaken by another cannot move Acknowledged back.
            const uint32_t echoed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                    uint32_t(data[3]) << 24;
            peer->Acknowledged = Later(peer->Acknowledged, echoed);
        }
        return true;
    }
    // Anything but a whole piece of this item would leave its bit set over missing bytes, or the
    // item never complete.
    if(length <= 0 || uint32_t(length) != _PieceLengthAt(offset))
        return false;
    SetDataPiece(offset, data, length);
    const uint32_t piece = uint32_t(offset) / GDP_PIECE_SIZE;
    auto request = _requests.find(piece);
    if(request != _requests.end())
    {
        ResourcePeer* peer = _FindPeer(sender);
        if(peer && request->second.Peer == sender)
        {
            const int32_t rtt = int32_t(now - request->second.SendTime);
            // The pull for piece 0 of an uninitialised task is recorded without raising
            // Outstanding, so the count must be kept from falling below 0 here.
            peer->Outstanding = std::max(0, peer->Outstanding - 1);
            peer->Acknowledged = Later(peer->Acknowledged, request->second.SendTime);
            peer->LeastRtt = std::min(peer->LeastRtt, rtt);
            peer->GreatestRtt = std::max(peer->GreatestRtt, rtt);
            peer->TickLeastRtt = std::min(peer->TickLeastRtt, rtt);
            peer->TickGreatestRtt = std::max(peer->TickGreatestRtt, rtt);
            peer->Received++;
        }
        _requests.erase(request);
    }
    return _downloaded >= _total;
}

// Setting the bit doubles as the test for a duplicate, whose bytes are neither copied nor counted
// again. The length is not checked here: the caller must pass a whole piece at its own offset, as
// _PieceLengthAt defines it.
bool GdpDownloadTask::SetDataPiece(int32_t offset, const uint8_t* data, int32_t length)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_bytes || !_bitmap.SetBit(offset / int32_t(GDP_PIECE_SIZE)))
        return false;
    std::memcpy(_bytes + offset, data, size_t(length));
    _downloaded += uint32_t(length);
    return true;
}

bool GdpDownloadTask::OnCloudData(int32_t offset, const uint8_t* data, int32_t length,
                                  const GdpScrambleKey& scramble)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_bytes || offset < 0 || length < 0)
        return false;
    // Bytes that do not continue the last chunk must start on a piece boundary; the partly filled
    // buffer is dropped, since its remaining bytes are not what follows.
    if(uint32_t(offset) != _cloud_next)
    {
        if(offset % GDP_PIECE_SIZE)
            return false;
        _cloud_fill = 0;
    }
    _cloud_next = uint32_t(offset) + uint32_t(length);
    uint32_t at = uint32_t(offset);
    while(length > 0)
    {
        // Direct copying needs an empty buffer, or bytes would overtake those already waiting in
        // it. For an unscrambled item, a chunk of 2500 bytes at offset 0 has 2048 taken directly
        // and 452 buffered; the next chunk first adds 572 to fill that piece.
        if(const uint32_t taken = _cloud_fill ? 0 : _TakeCloudPieces(at, data, uint32_t(length)))
        {
            data += taken, length -= int32_t(taken), at += taken;
            continue;
        }
        if(!_cloud_fill)
            _cloud_start = at;
        const int32_t n = std::min<int32_t>(length, int32_t(GDP_PIECE_SIZE) - _cloud_fill);
        std::memcpy(_cloud_piece.data() + _cloud_fill, data, size_t(n));
        _cloud_fill = uint16_t(_cloud_fill + n);
        data += n, length -= n, at += uint32_t(n);
        if(_cloud_fill == GDP_PIECE_SIZE)
            _HandCloudPiece(scramble);
    }
    // A short last piece never fills the buffer, so reaching the item's end hands it on.
    if(_cloud_fill && _cloud_next == _total)
        _HandCloudPiece(scramble);
    return true;
}

uint32_t GdpDownloadTask::_TakeCloudPieces(uint32_t at, const uint8_t* data, uint32_t length)
{
    // Whole pieces only, and none the cloud scrambled: those go through the assembly buffer.
    const bool scrambles = _info.Key.Hint.Slot() == NFX_HINT.Slot();
    uint32_t pieces = length / GDP_PIECE_SIZE;
    if(at % GDP_PIECE_SIZE || (scrambles && at == 0))
        return 0;
    const uint32_t first = at / GDP_PIECE_SIZE;
    const uint32_t whole_end = _total / GDP_PIECE_SIZE; // past the last whole piece
    // A scrambled last piece may be full size: a total of 4096 has whole_end 4 but _last_piece 3,
    // so piece 3 is left to the buffer.
    const uint32_t end = scrambles ? std::min(whole_end, _last_piece) : whole_end;
    pieces = first < end ? std::min(pieces, end - first) : 0;
    if(pieces == 0 || _downloaded >= _total)
        return 0;
    // As OnData takes each piece from the cloud: a piece already here stays, a peer's request for
    // it ends; runs of new pieces are copied at once.
    _last_data = _Now();
    uint32_t run = 0; // new pieces before piece i, not copied yet
    // The extra pass at i == pieces flushes the final run. With four pieces of which the second is
    // present, i = 1 copies 1024 bytes from 0, and i = 4 copies 2048 bytes from 2048.
    for(uint32_t i = 0; i <= pieces; i++)
    {
        if(i < pieces && _bitmap.SetBit(int32_t(first + i)))
        {
            run++;
            continue;
        }
        if(run)
        {
            const uint32_t from = (i - run) * GDP_PIECE_SIZE;
            std::memcpy(_bytes + at + from, data + from, size_t(run) * GDP_PIECE_SIZE);
            _downloaded += run * GDP_PIECE_SIZE;
            run = 0;
        }
    }
    if(!_requests.empty())
        _requests.erase(_requests.lower_bound(first), _requests.lower_bound(first + pieces));
    return pieces * GDP_PIECE_SIZE;
}

void GdpDownloadTask::_HandCloudPiece(const GdpScrambleKey& scramble)
{
    const uint32_t offset = _cloud_start;
    // The cloud copies of the file service's items are scrambled at their first and last piece.
    const bool scrambled =
        _info.Key.Hint.Slot() == NFX_HINT.Slot() && (offset == 0 || offset / GDP_PIECE_SIZE == _last_piece);
    // The scramble bytes start afresh with each piece. The whole buffer is turned even for a short
    // last piece, as only _cloud_fill bytes are handed on.
    if(scrambled)
        for(uint32_t i = 0; i < GDP_PIECE_SIZE; i++)
            _cloud_piece[i] ^= scramble[i % scramble.size()];
    OnData(int32_t(offset), _cloud_piece.data(), _cloud_fill, NetworkAddress());
    _cloud_fill = 0;
}

void GdpDownloadTask::ResetCloudData()
{
    os::CriticalSection::Holder hold(_lock);
    _cloud_fill = 0;
}

// Hashes the full _total whether or not every piece is present, so the answer means something only
// once Finished is true. The lock is held throughout, and arriving pieces wait for it.
bool GdpDownloadTask::CheckHash() const
{
    os::CriticalSection::Holder hold(_lock);
    if(!_bytes)
        return false;
    HashValue h;
    return ext::ipp::Sha256(_bytes, _total, h.Bytes) && h == _info.Key.Hash;
}

// The caller now owns the block, and the destructor no longer frees it. _downloaded stays, so a
// completed task still reports itself finished.
GdpDataInMem* GdpDownloadTask::Detach()
{
    os::CriticalSection::Holder hold(_lock);
    GdpDataInMem* block = _block;
    _block = nullptr, _bytes = nullptr;
    return block;
}

// The length is rounded up to whole pieces and cut at the first absent one: offset 1024 with
// length 1500 yields 2048 bytes if pieces 1 and 2 are full and present. When the first piece is
// absent, out is left alone.
bool GdpDownloadTask::GetDataPiece(int32_t offset, int32_t length, std::string& out) const
{
    os::CriticalSection::Holder hold(_lock);
    if(offset < 0 || offset % GDP_PIECE_SIZE || !_bytes || uint32_t(offset) >= _total || length <= 0)
        return false;
    int64_t end = offset;
    for(int32_t piece = offset / int32_t(GDP_PIECE_SIZE); end - offset < length && _bitmap.GetBit(piece);
        piece++)
        end += _bitmap.GetPieceDataLength(piece);
    if(end == offset)
        return false;
    out.assign(reinterpret_cast<const char*>(_bytes) + offset, size_t(end - offset));
    return true;
}

uint32_t GdpDownloadTask::GetMissOffset() const
{
    os::CriticalSection::Holder hold(_lock);
    const int32_t piece = _bitmap.IsEmpty() ? 0 : _bitmap.FirstMissing();
    return piece < 0 ? UINT32_MAX : uint32_t(piece) * GDP_PIECE_SIZE;
}

void GdpDownloadTask::GetDownloadStatus(GdpDownloadTaskStatus& status, bool with_missing) const
{
    os::CriticalSection::Holder hold(_lock);
    status.Total = _total;
    status.Downloaded = _downloaded;
    status.FirstMissing = with_missing ? GetMissOffset() : 0;
}

bool GdpDownloadTask::Finished() const
{
    os::CriticalSection::Holder hold(_lock);
    return _downloaded >= _total;
}

uint32_t GdpDownloadTask::Downloaded() const
{
    os::CriticalSection::Holder hold(_lock);
    return _downloaded;
}

bool GdpDownloadTask::IsInitialized() const
{
    os::CriticalSection::Holder hold(_lock);
    return _bytes != nullptr;
}

uint32_t GdpDownloadTask::LastData() const
{
    os::CriticalSection::Holder hold(_lock);
    return _last_data;
}

uint32_t GdpDownloadTask::IdleTimeout() const
{
    os::CriticalSection::Holder hold(_lock);
    return _idle_timeout;
}

uint32_t GdpDownloadTask::GetPeerCount() const
{
    os::CriticalSection::Holder hold(_lock);
    return _peer_count;
}

// Hands out a copy, since the peer itself changes under the lock. The index is not checked and
// must be below GetPeerCount, which never shrinks.
ResourcePeer GdpDownloadTask::GetPeer(uint32_t i) const
{
    os::CriticalSection::Holder hold(_lock);
    return _peers[i];
}

uint32_t GdpDownloadTask::GetOutstandingCount() const
{
    os::CriticalSection::Holder hold(_lock);
    return uint32_t(_requests.size());
}

bool GdpDownloadTask::HasEarlyPieces() const
{
    os::CriticalSection::Holder hold(_lock);
    return _early != nullptr;
}

bool DownloadTaskPtr_Compare(const std::shared_ptr<GdpDownloadTask>& a,
                             const std::shared_ptr<GdpDownloadTask>& b)
{
    const GdpTaskInfo &x = a->Info(), &y = b->Info();
    const int32_t age = int32_t(y.Created - x.Created);
    // A positive sum puts a first. Priority 51 against 50 gives 100000, but if a is 150000 younger
    // the sum is -50000 and b goes first. Equal tasks give 0 and so false, as a sort's comparison
    // requires.
    return int32_t(uint32_t(int32_t(x.Options.Priority) - y.Options.Priority) * 100000u + uint32_t(age)) > 0;
}
} // namespace jxq
