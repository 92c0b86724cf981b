// The BitTorrent downloader's disk under any requests: each step is 7 bytes, an operation, a piece,
// two 16-bit little-endian numbers (an offset and a length) and a fill byte, over a torrent of 5
// pieces of 16 KiB (the last 1000 bytes) kept in a cache of 2 pieces. Every answer comes through
// the context; the cache holds at most 3 pieces; bytes written read back at once; a read never
// leaves its piece; a piece's hash is the SHA-1 of what it reads back whole.
#include "Nubo/core/ext/ipp/sha1.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_bt_disk_io.h"

#include <libtorrent/storage_defs.hpp>

#include <optional>
#include <string>

namespace
{
// Drives the disk directly, with no libtorrent session, through one torrent built anew for each
// input. Requests leave their answers on the io_context; Run then carries them out, so results
// captured by reference are ready before the calling function goes on. Read serves both as an
// operation of its own and as the means to confirm what a write, a hash or a clear left behind.
// Steps run strictly one after another on the same disk, so each meets the cache as the earlier
// ones left it.
struct Disk
{
    // Declared before the disk that uses it, and the disk before the storage holder: members are
    // destroyed in reverse, so the holder lets go of its torrent while the disk still exists.
    lt::io_context io;
    jxq::BTDiskIo disk{io, 2};
    lt::file_storage files;
    std::string path = ".";
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
    lt::storage_holder storage;

    Disk()
    {
        files.set_piece_length(16384);
        // 66536 bytes in all: pieces 0 to 3 are full and piece 4 has 1000.
        files.add_file("episode/video.mp4", 4 * 16384 + 1000);
        files.set_num_pieces(5);
        storage = disk.new_torrent(
            lt::storage_params(files, nullptr, path, lt::storage_mode_sparse, priorities, lt::sha1_hash()),
            nullptr);
    }
    void Run()
    {
        // An io_context that has run out of work counts as stopped, and run() would return at once
        // without this restart.
        io.restart();
        io.run();
    }
    // The bytes read, or none.
    std::optional<std::string> Read(int piece, int start, int length)
    {
        std::optional<std::string> read;
        disk.async_read(storage, lt::peer_request{lt::piece_index_t(piece), start, length},
                        [&](lt::disk_buffer_holder holder, const lt::storage_error& error)
                        {
                            if(!error)
                                read = std::string(holder.data(), size_t(holder.size()));
                            else
                                fuzz::Check(!holder.data());
                        },
                        {});
        Run();
        return read;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Disk disk;
    for(size_t at = 0; at + 7 <= size; at += 7)
    {
        // The signed byte gives pieces from -6 to 6, so numbers on both sides of the valid 0 to 4
        // are tried: 0xFF becomes -1.
        int op = data[at] % 6, piece = int(int8_t(data[at + 1])) % 7;
        // Both numbers reach 65535, well past a piece's end; the bytes 0x00 0x40 make 16384.
        int offset = data[at + 2] | data[at + 3] << 8, length = data[at + 4] | data[at + 5] << 8;
        int piece_size = disk.disk.Storage()->PieceSize(piece);
        if(op == 0)
        {
            std::string bytes(size_t(length), char(data[at + 6]));
            bool answered = false;
            disk.disk.async_write(disk.storage, lt::peer_request{lt::piece_index_t(piece), offset, length},
                                  bytes.data(), nullptr, [&](const lt::storage_error&) { answered = true; },
                                  {});
            // The handler must not run inside async_write itself, only once the io_context runs.
            fuzz::Check(!answered);
            disk.Run();
            fuzz::Check(answered);
            // Only a non-empty write that fits its piece must read back. In piece 4, offset 900
            // with length 100 fits, while length 101 does not and need only be answered.
            if(piece_size && offset + length <= piece_size && length > 0)
                fuzz::Check(disk.Read(piece, offset, length) == bytes);
        }
        else if(op == 1)
        {
            std::optional<std::string> read = disk.Read(piece, offset, length);
            // A read crossing the end is cut short: in piece 4, offset 900 with length 200 must
            // give 100 bytes.
            if(read)
                fuzz::Check(piece_size > offset &&
                            int(read->size()) == std::min(length, piece_size - offset));
        }
        else if(op == 2)
        {
            std::optional<lt::sha1_hash> digest;
            disk.disk.async_hash(
                disk.storage, lt::piece_index_t(piece), {}, {},
                [&](lt::piece_index_t, const lt::sha1_hash& h, const lt::storage_error& error)
                {
                    if(!error)
                        digest = h;
                });
            disk.Run();
            // Asking for a full 16384 bytes also suits the last piece, whose read is cut to 1000.
            // The digest and the whole piece must be both present or both absent.
            std::optional<std::string> whole = disk.Read(piece, 0, 16384);
            fuzz::Check(digest.has_value() == whole.has_value());
            if(whole)
            {
                uint8_t expected[20];
                ext::ipp::Sha1(whole->data(), whole->size(), expected);
                fuzz::Check(*digest == lt::sha1_hash(reinterpret_cast<const char*>(expected)));
            }
        }
        else if(op == 3)
        {
            bool answered = false;
            disk.disk.async_hash2(disk.storage, lt::piece_index_t(piece), offset, {},
                                  [&](lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)
                                  { answered = true; });
            disk.Run();
            fuzz::Check(answered);
        }
        else if(op == 4)
        {
            disk.disk.async_clear_piece(disk.storage, lt::piece_index_t(piece), [](lt::piece_index_t) {});
            disk.Run();
            // Reading a single byte is enough to show that nothing of the cleared piece can still
            // be read.
            fuzz::Check(!disk.Read(piece, 0, 1));
        }
        else
        {
            // Stopping must empty the cache, yet the storage stays in use, so later steps go on
            // against the same torrent.
            disk.disk.async_stop_torrent(disk.storage, [] {});
            disk.Run();
            fuzz::Check(disk.disk.Storage()->Count() == 0);
        }
        // One piece above the limit of 2 given to the disk is tolerated, whatever the step was.
        fuzz::Check(disk.disk.Storage()->Count() <= 3);
    }
    return 0;
}
