/*
 * Keeps torrent pieces in a map from piece number to a shared block of bytes, beside a list of the
 * numbers in order of last write. A write creates the block on first touch and moves the piece to
 * the list's end; reads and hashes look the block up with _Find and answer NotHeld when it is
 * absent. Map and list change together under _lock, and each entry remembers its own place in the
 * list.
 */
#include "qmx_net/src/video_streaming/evss_bt_cache_storage.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/ext/ipp/sha256.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
lt::sha256_hash Sha256(const char* data, size_t length)
{
    uint8_t digest[ext::ipp::SHA256_SIZE];
    ext::ipp::Sha256(data, length, digest);
    return lt::sha256_hash(reinterpret_cast<const char*>(digest));
}
} // namespace

lt::storage_error BTCacheStorage::NotHeld()
{
    return lt::storage_error(
        lt::error_code(boost::system::errc::no_such_file_or_directory, lt::generic_category()),
        lt::operation_t::file_read);
}

BTCacheStorage::BTCacheStorage(const lt::file_storage& files, uint32_t limit) : _files(files), _limit(limit)
{
}

// The length of one piece, or 0 for a number outside the torrent. The last piece takes what is
// left: with pieces of 1000 and a total of 2500, last is 3499 / 1000 - 1 = 2, and piece 2 has 500
// bytes.
int BTCacheStorage::PieceSize(int piece) const
{
    int64_t length = _files.piece_length(), total = _files.total_size();
    if(length <= 0 || total <= 0 || piece < 0)
        return 0;
    int64_t last = (total + length - 1) / length - 1;
    if(piece > last)
        return 0;
    return int(piece < last ? length : total - length * last);
}

BTCacheStorage::Piece BTCacheStorage::_Find(int piece) const
{
    auto found = _pieces.find(piece);
    return found == _pieces.end() ? nullptr : found->second.bytes;
}

void BTCacheStorage::WritePiece(const char* bytes, int length, int piece, int offset)
{
    int size = PieceSize(piece);
    // Summed in 64 bits, so that a large offset plus length cannot wrap around and pass the test.
    if(length < 0 || offset < 0 || int64_t(offset) + length > size)
        return;
    os::CriticalSection::Holder hold(_lock);
    // With a limit of 8 a ninth piece still goes in; the next write finds 9 > 8 and drops the
    // front one first.
    if(_pieces.size() > _limit)
    {
        _pieces.erase(_order.front());
        _order.pop_front();
    }
    auto [entry, fresh] = _pieces.try_emplace(piece);
    // The block gets its full size at once, zero-filled, so later writes copy into place and the
    // pointers that ReadPiece handed out stay valid.
    if(fresh)
        entry->second.bytes = std::make_shared<std::vector<char>>(size_t(size));
    else
        _order.erase(entry->second.order);
    entry->second.order = _order.insert(_order.end(), piece);
    std::memcpy(entry->second.bytes->data() + offset, bytes, size_t(length));
}

bool BTCacheStorage::ReadPiece(int piece, int start, int length, Piece& holder, char*& data, int& read,
                               lt::storage_error& error) const
{
    os::CriticalSection::Holder hold(_lock);
    holder = _Find(piece);
    // On failure holder is null, while data and read are left as they came.
    if(!holder || start < 0 || size_t(start) >= holder->size() || length < 0)
    {
        holder = nullptr;
        error = NotHeld();
        return false;
    }
    data = holder->data() + start;
    // Cut at the piece's end: 200 bytes asked from 400 in a piece of 500 give 100.
    read = int(std::min<size_t>(size_t(length), holder->size() - size_t(start)));
    return true;
}

lt::sha1_hash BTCacheStorage::Hash(int piece, lt::span<lt::sha256_hash> blocks,
                                   lt::storage_error& error) const
{
    os::CriticalSection::Holder hold(_lock); // a write may be filling the piece
    Piece bytes = _Find(piece);
    if(!bytes)
    {
        error = NotHeld();
        return lt::sha1_hash();
    }
    uint8_t digest[ext::ipp::SHA1_SIZE];
    ext::ipp::Sha1(bytes->data(), bytes->size(), digest);
    // Ends with blocks or with the piece, whichever is shorter; a piece of 40000 bytes gives
    // hashes over 16384, 16384 and 7232 bytes.
    for(size_t i = 0, at = 0; i < size_t(blocks.size()) && at < bytes->size(); i++, at += BLOCK_SIZE)
        blocks[std::ptrdiff_t(i)] =
            Sha256(bytes->data() + at, std::min<size_t>(BLOCK_SIZE, bytes->size() - at));
    return lt::sha1_hash(reinterpret_cast<const char*>(digest));
}

lt::sha256_hash BTCacheStorage::Hash2(int piece, int offset, lt::storage_error& error) const
{
    os::CriticalSection::Holder hold(_lock);
    Piece bytes = _Find(piece);
    if(!bytes || offset < 0 || size_t(offset) >= bytes->size())
    {
        error = NotHeld();
        return lt::sha256_hash();
    }
    return Sha256(bytes->data() + offset, std::min<size_t>(BLOCK_SIZE, bytes->size() - size_t(offset)));
}

void BTCacheStorage::RemovePiece(int piece)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _pieces.find(piece);
    if(found == _pieces.end())
        return;
    // The list goes first, because its iterator is stored in the entry that the next line
    // destroys.
    _order.erase(found->second.order);
    _pieces.erase(found);
}

void BTCacheStorage::ClearPiece()
{
    os::CriticalSection::Holder hold(_lock);
    _pieces.clear();
    _order.clear();
}

size_t BTCacheStorage::Count() const
{
    os::CriticalSection::Holder hold(_lock);
    return _pieces.size();
}

bool BTCacheStorage::Holds(int piece) const
{
    os::CriticalSection::Holder hold(_lock);
    return _Find(piece) != nullptr;
}
} // namespace jxq
