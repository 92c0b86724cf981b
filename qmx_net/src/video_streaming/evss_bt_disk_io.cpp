/*
 * Serves libtorrent's disk requests from a BTCacheStorage in memory. Each request takes a shared
 * copy of the cache through Storage, does its work on the calling thread and posts the handler
 * with _Post, so a handler does not run inside the request itself. Reads add one step: the piece
 * is kept in _lent while libtorrent uses its bytes, until free_disk_buffer takes it out. _lock
 * guards the cache pointer and _lent; the cache's contents have a lock of their own.
 */
#include "qmx_net/src/video_streaming/evss_bt_disk_io.h"

#include <boost/asio/post.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/storage_defs.hpp>

namespace jxq
{
namespace
{
lt::storage_error NotSupported()
{
    return lt::storage_error(
        lt::error_code(boost::system::errc::operation_not_supported, lt::generic_category()));
}
} // namespace

BTDiskIo::BTDiskIo(lt::io_context& io, uint32_t limit) : _io(io), _limit(limit) {}

BTDiskIo::~BTDiskIo() = default;

template <typename F> void BTDiskIo::_Post(F&& answer) { boost::asio::post(_io, std::forward<F>(answer)); }

// Returns a shared copy, so an operation under way can finish on its cache even when
// remove_torrent or new_torrent lets go of it meanwhile.
std::shared_ptr<BTCacheStorage> BTDiskIo::Storage() const
{
    os::CriticalSection::Holder hold(_lock);
    return _storage;
}

// Index 0 is given to whichever torrent comes and the other methods ignore the index, so a further
// torrent would replace the cache of the one before. The returned holder calls remove_torrent when
// it is destroyed.
lt::storage_holder BTDiskIo::new_torrent(const lt::storage_params& params, const std::shared_ptr<void>&)
{
    auto storage = std::make_shared<BTCacheStorage>(params.files, _limit);
    os::CriticalSection::Holder hold(_lock);
    _storage = std::move(storage);
    return lt::storage_holder(lt::storage_index_t(0), *this);
}

void BTDiskIo::remove_torrent(lt::storage_index_t)
{
    os::CriticalSection::Holder hold(_lock);
    _storage.reset();
}

void BTDiskIo::async_read(lt::storage_index_t, const lt::peer_request& request,
                          std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                          lt::disk_job_flags_t)
{
    std::shared_ptr<BTCacheStorage> storage = Storage();
    BTCacheStorage::Piece piece;
    char* data = nullptr;
    int read = 0;
    // Set beforehand for the case without a torrent, where ReadPiece is not reached.
    lt::storage_error error = BTCacheStorage::NotHeld();
    if(storage && storage->ReadPiece(static_cast<int>(request.piece), request.start, request.length, piece,
                                     data, read, error))
    {
        // The piece is recorded as lent before the answer is posted: the disk_buffer_holder built
        // in the handler gives data back through free_disk_buffer when it goes, and the entry must
        // be there by then. It also keeps the bytes alive while the answer waits in the queue.
        os::CriticalSection::Holder hold(_lock);
        _lent.emplace(data, std::move(piece));
        _Post([this, handler = std::move(handler), data, read]() mutable
              { handler(lt::disk_buffer_holder(*this, data, read), lt::storage_error()); });
        return;
    }
    // An empty holder has no buffer, so a failed read gives nothing back to free_disk_buffer.
    _Post([handler = std::move(handler), error]() mutable { handler(lt::disk_buffer_holder(), error); });
}

bool BTDiskIo::async_write(lt::storage_index_t, const lt::peer_request& request, const char* buffer,
                           std::shared_ptr<lt::disk_observer>,
                           std::function<void(const lt::storage_error&)> handler, lt::disk_job_flags_t)
{
    // The bytes are copied before this method returns, so the caller's buffer need not live until
    // the handler runs.
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        storage->WritePiece(buffer, request.length, static_cast<int>(request.piece), request.start);
    _Post([handler = std::move(handler)] { handler(lt::storage_error()); });
    // False tells libtorrent that no write queue is full, so it may go on sending without waiting
    // for the observer.
    return false;
}

// Hashes before it returns, so blocks is already filled when the posted handler runs. Without a
// torrent the answer is the same error as for a piece that is not held.
void BTDiskIo::async_hash(
    lt::storage_index_t, lt::piece_index_t piece, lt::span<lt::sha256_hash> blocks, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> handler)
{
    lt::storage_error error;
    lt::sha1_hash digest;
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        digest = storage->Hash(static_cast<int>(piece), blocks, error);
    else
        error = BTCacheStorage::NotHeld();
    _Post([handler = std::move(handler), piece, digest, error] { handler(piece, digest, error); });
}

void BTDiskIo::async_hash2(
    lt::storage_index_t, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> handler)
{
    lt::storage_error error;
    lt::sha256_hash digest;
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        digest = storage->Hash2(static_cast<int>(piece), offset, error);
    else
        error = BTCacheStorage::NotHeld();
    _Post([handler = std::move(handler), piece, digest, error] { handler(piece, digest, error); });
}

void BTDiskIo::async_move_storage(
    lt::storage_index_t, std::string path, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
{
    _Post([handler = std::move(handler), path = std::move(path)]
          { handler(lt::status_t::fatal_disk_error, path, NotSupported()); });
}

void BTDiskIo::async_release_files(lt::storage_index_t, std::function<void()> handler)
{
    // The handler may be empty, and calling an empty std::function throws, so it is posted only
    // when set.
    if(handler)
        _Post(std::move(handler));
}

void BTDiskIo::async_check_files(lt::storage_index_t, const lt::add_torrent_params*,
                                 lt::aux::vector<std::string, lt::file_index_t>,
                                 std::function<void(lt::status_t, const lt::storage_error&)> handler)
{
    // Memory holds nothing from an earlier run to compare, so the check succeeds at once and asks
    // for no full check.
    _Post([handler = std::move(handler)] { handler(lt::status_t::no_error, lt::storage_error()); });
}

// Empties the cache but keeps the object, so writes that follow a later start still find it.
// Pieces lent to libtorrent live on through _lent.
void BTDiskIo::async_stop_torrent(lt::storage_index_t, std::function<void()> handler)
{
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        storage->ClearPiece();
    if(handler)
        _Post(std::move(handler));
}

void BTDiskIo::async_rename_file(
    lt::storage_index_t, lt::file_index_t index, std::string name,
    std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
{
    _Post([handler = std::move(handler), index, name = std::move(name)]
          { handler(name, index, lt::storage_error()); });
}

void BTDiskIo::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                  std::function<void(const lt::storage_error&)> handler)
{
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        storage->ClearPiece();
    _Post([handler = std::move(handler)] { handler(lt::storage_error()); });
}

void BTDiskIo::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
    std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
        handler)
{
    // The priorities are handed back with the error, since the handler takes them as its second
    // argument.
    _Post([handler = std::move(handler), priorities = std::move(priorities)]() mutable
          { handler(NotSupported(), std::move(priorities)); });
}

void BTDiskIo::async_clear_piece(lt::storage_index_t, lt::piece_index_t piece,
                                 std::function<void(lt::piece_index_t)> handler)
{
    // Once dropped, the piece starts from a new zero-filled block at its next write, with none of
    // the old bytes left in it.
    if(std::shared_ptr<BTCacheStorage> storage = Storage())
        storage->RemovePiece(static_cast<int>(piece));
    _Post([handler = std::move(handler), piece] { handler(piece); });
}

void BTDiskIo::free_disk_buffer(char* buffer)
{
    // Being declared before hold, it is destroyed after the lock is released, so freeing a large
    // piece does not hold up other threads.
    BTCacheStorage::Piece released; // let go outside the lock
    os::CriticalSection::Holder hold(_lock);
    // Two reads from the same start lend the same address twice, which is why _lent is a multimap:
    // each return removes one entry, and the piece stays alive until the last is gone.
    auto found = _lent.find(buffer);
    if(found == _lent.end())
        return;
    released = std::move(found->second);
    _lent.erase(found);
}
} // namespace jxq
