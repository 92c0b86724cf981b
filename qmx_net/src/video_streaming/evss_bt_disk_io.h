#pragma once
// jxq::BTDiskIo: the disk of a BitTorrent downloader's session, which is memory: the one torrent's
// pieces live in a BTCacheStorage of limit pieces, and nothing is written to any file. Every
// operation works on the cache at once and posts its answer to the session's I/O context, never
// calling it directly. A read lends libtorrent the cache's own bytes without a copy; the lent
// piece stays alive until libtorrent gives the buffer back, even when the cache has dropped it.
//
// Threads: libtorrent calls it from its network thread; Storage may be called from any thread.
// On failure: operations on files that do not exist here (moving, renaming, file priorities)
// answer "operation not supported" or change nothing; a read or hash of a piece not held answers
// "no such file or directory".
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/video_streaming/evss_bt_cache_storage.h"

#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>

#include <memory>
#include <unordered_map>

namespace jxq
{
class BTDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
    BTDiskIo(lt::io_context& io, uint32_t limit);
    ~BTDiskIo() override;

    lt::storage_holder new_torrent(const lt::storage_params& params,
                                   const std::shared_ptr<void>& torrent) override;
    void remove_torrent(lt::storage_index_t) override;
    void async_read(lt::storage_index_t, const lt::peer_request& request,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                    lt::disk_job_flags_t flags) override;
    bool async_write(lt::storage_index_t, const lt::peer_request& request, const char* buffer,
                     std::shared_ptr<lt::disk_observer>,
                     std::function<void(const lt::storage_error&)> handler,
                     lt::disk_job_flags_t flags) override;
    void async_hash(lt::storage_index_t, lt::piece_index_t piece, lt::span<lt::sha256_hash> blocks,
                    lt::disk_job_flags_t flags,
                    std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
                        handler) override;
    void async_hash2(lt::storage_index_t, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
                     std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
                         handler) override;
    void async_move_storage(
        lt::storage_index_t, std::string path, lt::move_flags_t,
        std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) override;
    void async_release_files(lt::storage_index_t, std::function<void()> handler) override;
    void async_check_files(lt::storage_index_t, const lt::add_torrent_params*,
                           lt::aux::vector<std::string, lt::file_index_t>,
                           std::function<void(lt::status_t, const lt::storage_error&)> handler) override;
    void async_stop_torrent(lt::storage_index_t, std::function<void()> handler) override;
    void async_rename_file(
        lt::storage_index_t, lt::file_index_t index, std::string name,
        std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) override;
    void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                            std::function<void(const lt::storage_error&)> handler) override;
    void
    async_set_file_priority(lt::storage_index_t,
                            lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
                            std::function<void(const lt::storage_error&,
                                               lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
                                handler) override;
    void async_clear_piece(lt::storage_index_t, lt::piece_index_t piece,
                           std::function<void(lt::piece_index_t)> handler) override;
    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    void abort(bool) override {}
    void submit_jobs() override {}
    void settings_updated() override {}

    // The buffers belong to the cache: giving one back lets go of its piece.
    void free_disk_buffer(char* buffer) override;

    // The torrent's cache, null before the torrent came.
    std::shared_ptr<BTCacheStorage> Storage() const;

private:
    lt::io_context& _io;
    const uint32_t _limit;
    mutable os::CriticalSection _lock;
    std::shared_ptr<BTCacheStorage> _storage;
    std::unordered_multimap<char*, BTCacheStorage::Piece> _lent;

    template <typename F> void _Post(F&& answer);
};
} // namespace jxq
