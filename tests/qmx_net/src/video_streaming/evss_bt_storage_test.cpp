// The BitTorrent downloader's memory: the geometry of chunks over pieces, the piece cache and the
// disk interface libtorrent calls, each operation answered through the session's I/O context.
#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/video_streaming/evss_bt_disk_io.h"
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"

#include <gtest/gtest.h>
#include <libtorrent/storage_defs.hpp>

#include <cstring>
#include <optional>

namespace
{
// Piece ranges are checked by hand-worked numbers: a chunk's first and last byte, shifted by where
// the video starts in the torrent, are each divided by the piece size.
TEST(BTGeometry, AChunkCoversThePiecesItsBytesLieIn)
{
    struct Case
    {
        uint32_t first_piece, offset;
        uint64_t chunk;
        // Both ends are inclusive and count from the torrent's first piece, not the video's, so a
        // video starting in piece 3 has its chunk 0 in pieces 3 to 6.
        int first, last;
        uint64_t start_offset;
    } cases[] = {
        {0, 0, 1, 4, 7, 0},           // chunk 1 of 1 MiB chunks over 256 KiB pieces
        {0, 100000, 1, 4, 8, 100000}, // the video starts 100000 bytes into its first piece
        {3, 0, 0, 3, 6, 0},           // and in the fourth piece of the torrent
        {0, 0, 9, 36, 37, 0},         // the last chunk is shorter: 300000 bytes
    };
    for(const Case& c : cases)
    {
        jxq::BTDownloadInfo info;
        info.first_piece_index = c.first_piece;
        info.file_piece_offset = c.offset;
        info.piece_size = 262144;
        // With both sizes equal, chunk n starts n MiB into the video. Shifted by 100000, chunk 1
        // runs from byte 1148576 to 2197151, which lies in pieces 4 to 8.
        info.first_chunk_size = info.chunk_size = 1048576;
        info.chunk_count = 10;
        // Chunk 9 starts at 9437184, the start of piece 36, and its last byte 9737183 lies in
        // piece 37. A full chunk would have reached piece 39.
        info.total_size = 9 * 1048576 + 300000;
        EXPECT_EQ(info.FirstPiece(c.chunk), c.first) << c.chunk << " " << c.offset;
        EXPECT_EQ(info.LastPiece(c.chunk), c.last) << c.chunk << " " << c.offset;
        // ChunkStart counts from the start of the video, so OffsetInPiece has to add
        // file_piece_offset before taking the remainder.
        EXPECT_EQ(info.OffsetInPiece(info.ChunkStart(c.chunk)), c.start_offset);
    }
}

// A torrent of 5 pieces of 16 KiB, the last one 1000 bytes.
lt::file_storage Files()
{
    lt::file_storage files;
    files.set_piece_length(16384);
    files.add_file("episode/video.mp4", 4 * 16384 + 1000);
    // Adding a file does not set the piece count, so it is given here: 66536 bytes over 16384
    // round up to 5.
    files.set_num_pieces(5);
    return files;
}

// Each piece has its own letter, 'a' for piece 0 to 'e' for piece 4, so bytes taken from the wrong
// piece show up in a comparison.
std::string Bytes(int piece, size_t size) { return std::string(size, char('a' + piece)); }

// A piece is dropped only when a write begins a new piece while more than the limit are already
// held. With a limit of 2 the cache therefore grows to three pieces and stays there.
TEST(BTCache, ItKeepsTheLimitAndDropsByTheTimeOfTheLastWrite)
{
    jxq::BTCacheStorage cache(Files(), 2);
    EXPECT_EQ(cache.PieceSize(3), 16384);
    EXPECT_EQ(cache.PieceSize(4), 1000);
    EXPECT_EQ(cache.PieceSize(5), 0);
    cache.WritePiece(Bytes(0, 100).data(), 100, 0, 0);
    cache.WritePiece(Bytes(1, 100).data(), 100, 1, 0);
    cache.WritePiece(Bytes(0, 100).data(), 100, 0, 100); // piece 0 is now the newest
    cache.WritePiece(Bytes(2, 100).data(), 100, 2, 0);   // three held: one more than the limit
    EXPECT_EQ(cache.Count(), 3u);
    cache.WritePiece(Bytes(3, 100).data(), 100, 3, 0); // drops piece 1, written longest ago
    EXPECT_FALSE(cache.Holds(1));
    EXPECT_TRUE(cache.Holds(0));
    // The data pointer set by a read points into bytes that this holder keeps alive, so it may be
    // used only as long as the holder keeps that read's piece.
    jxq::BTCacheStorage::Piece holder;
    char* data;
    int read;
    lt::storage_error error;
    // Piece 0 was filled by two writes, 0 to 99 and 100 to 199, so bytes 50 to 149 cross the seam
    // between them.
    ASSERT_TRUE(cache.ReadPiece(0, 50, 100, holder, data, read, error));
    EXPECT_EQ(std::string(data, size_t(read)), Bytes(0, 100)); // reads do not refresh a piece
    cache.WritePiece(Bytes(4, 1000).data(), 1000, 4, 0);
    // Pieces 0, 2 and 3 were held, last written in that order. Piece 0 goes although it was read a
    // moment ago.
    EXPECT_FALSE(cache.Holds(0));
    EXPECT_EQ(std::string(data, size_t(read)), Bytes(0, 100)); // the read still holds its bytes

    for(int start : {0, 1000}) // a piece not held, and a start past the end of one held
    {
        EXPECT_FALSE(cache.ReadPiece(start ? 4 : 1, start, 10, holder, data, read, error));
        EXPECT_EQ(error.ec, boost::system::errc::no_such_file_or_directory);
        EXPECT_EQ(error.operation, lt::operation_t::file_read);
    }
    // Writes outside their piece or the torrent change nothing.
    cache.WritePiece(Bytes(4, 10).data(), 10, 4, 995);
    // The pieces are 0 to 4, so 5 is the first index past the end and -1 lies before the start.
    // The write above would end at 1005 in a piece of 1000 bytes.
    cache.WritePiece(Bytes(5, 10).data(), 10, 5, 0);
    cache.WritePiece(Bytes(4, 10).data(), 10, -1, 0);
    ASSERT_TRUE(cache.ReadPiece(4, 990, 10, holder, data, read, error));
    EXPECT_EQ(std::string(data, size_t(read)), Bytes(4, 10));
    cache.RemovePiece(4);
    EXPECT_FALSE(cache.Holds(4));
    // RemovePiece drops one piece and ClearPiece drops the rest, here pieces 2 and 3.
    cache.ClearPiece();
    EXPECT_EQ(cache.Count(), 0u);
}

// The expected digests are computed here directly from the bytes, without going through the disk
// under test.
lt::sha256_hash Sha256(const std::string& bytes)
{
    uint8_t digest[32];
    ext::ipp::Sha256(bytes.data(), bytes.size(), digest);
    return lt::sha256_hash(reinterpret_cast<const char*>(digest));
}

lt::sha1_hash Sha1(const std::string& bytes)
{
    uint8_t digest[20];
    ext::ipp::Sha1(bytes.data(), bytes.size(), digest);
    return lt::sha1_hash(reinterpret_cast<const char*>(digest));
}

// A disk over a torrent of Files(), its answers run only when the test runs the context.
class BTDiskIoTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, and this order matters: the storage holder hands its
    // torrent back to the disk when it ends, and the disk uses the context, so the context must
    // come first and the holder last.
    lt::io_context io;
    jxq::BTDiskIo disk{io, 2};
    // The storage parameters refer to the files, path and priorities instead of copying them, so
    // the fixture keeps all three as members.
    lt::file_storage files = Files();
    std::string path = ".";
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
    lt::storage_holder storage;

    void SetUp() override
    {
        storage = disk.new_torrent(
            lt::storage_params(files, nullptr, path, lt::storage_mode_sparse, priorities, lt::sha1_hash()),
            nullptr);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use
        // Storage() without checking it first.
        ASSERT_TRUE(disk.Storage());
    }
    // Writes one block and runs the context until it is answered. Running the context also
    // delivers every other answer still queued, which the tests below have to allow for.
    void Write(int piece, const std::string& bytes, int offset = 0)
    {
        // An empty optional means no answer yet, while one holding a storage_error without a code
        // means success; a plain error could not tell these apart.
        std::optional<lt::storage_error> answered;
        // A false result tells libtorrent that it may keep sending writes; true would ask it to
        // wait for the disk observer, which is null here.
        EXPECT_FALSE(
            disk.async_write(storage, lt::peer_request{lt::piece_index_t(piece), offset, int(bytes.size())},
                             bytes.data(), nullptr, [&](const lt::storage_error& e) { answered = e; }, {}));
        EXPECT_FALSE(answered); // posted, never called at once
        Run();
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next statement.
        ASSERT_TRUE(answered);
        EXPECT_FALSE(*answered);
    }
    void Run()
    {
        // Once run() has run out of work the context counts as stopped, and a further run() would
        // return at once without calling newly posted handlers. The restart must come first each
        // time.
        io.restart();
        io.run();
    }
};

TEST_F(BTDiskIoTest, ReadsLendTheCachedBytesUntilLibtorrentGivesThemBack)
{
    Write(0, Bytes(0, 16384));
    std::optional<lt::disk_buffer_holder> lent;
    lt::storage_error error;
    // The request asks for 16384 bytes from offset 100, more than the piece has left, so the
    // answer is cut to 16384 - 100 = 16284 bytes.
    disk.async_read(storage, lt::peer_request{lt::piece_index_t(0), 100, 16384},
                    [&](lt::disk_buffer_holder holder, const lt::storage_error& e)
                    {
                        // The buffer is moved out of the handler, since it would otherwise be
                        // given back as soon as the handler returned.
                        lent.emplace(std::move(holder));
                        error = e;
                    },
                    {});
    // The cache drops piece 0 before the answer runs, and the storage goes.
    Write(1, Bytes(1, 10));
    Write(2, Bytes(2, 10));
    // Pieces 1 and 2 joined without a drop; this write finds three held against a limit of 2 and
    // drops piece 0, the one written longest ago.
    Write(3, Bytes(3, 10));
    ASSERT_TRUE(lent);
    EXPECT_FALSE(disk.Storage()->Holds(0));
    // Resetting the holder removes the torrent from the disk, so from here only the lent buffer
    // keeps the bytes of piece 0 alive.
    storage.reset();
    EXPECT_FALSE(disk.Storage());
    EXPECT_FALSE(error);
    ASSERT_EQ(lent->size(), 16284); // from 100 to the piece's end
    EXPECT_EQ(std::string(lent->data(), size_t(lent->size())), Bytes(0, 16284));
    lent.reset(); // given back: the piece is freed
}

// The operations are queued together and answered by a single Run, so all variables their handlers
// capture, and the blocks array, must live until then.
TEST_F(BTDiskIoTest, EveryOperationAnswersThroughTheContext)
{
    // Two letters, 10000 and 6384 bytes, fill the piece exactly, so a hash over only a part of it
    // or in another order would differ.
    std::string whole = Bytes(0, 10000) + Bytes(1, 6384);
    Write(0, whole);
    lt::storage_error read_error;
    disk.async_read(storage, lt::peer_request{lt::piece_index_t(2), 0, 10},
                    [&](lt::disk_buffer_holder holder, const lt::storage_error& e)
                    {
                        EXPECT_EQ(holder.data(), nullptr);
                        read_error = e;
                    },
                    {});
    lt::sha1_hash sha1, missing_sha1;
    lt::storage_error hash_error, missing_error, hash2_error;
    lt::sha256_hash blocks[1], block;
    // The one call yields both the SHA-1 of the piece and the SHA-256 of each 16 KiB block. This
    // piece is a single block, so blocks[0] equals the digest of the whole piece.
    disk.async_hash(storage, lt::piece_index_t(0), blocks, {},
                    [&](lt::piece_index_t piece, const lt::sha1_hash& h, const lt::storage_error& e)
                    {
                        EXPECT_EQ(piece, lt::piece_index_t(0));
                        sha1 = h;
                        hash_error = e;
                    });
    // Piece 3 was never written: the answer still comes, with an error and an all-zero hash.
    disk.async_hash(storage, lt::piece_index_t(3), {}, {},
                    [&](lt::piece_index_t, const lt::sha1_hash& h, const lt::storage_error& e)
                    {
                        missing_sha1 = h;
                        missing_error = e;
                    });
    disk.async_hash2(storage, lt::piece_index_t(0), 0, {},
                     [&](lt::piece_index_t, const lt::sha256_hash& h, const lt::storage_error& e)
                     {
                         block = h;
                         hash2_error = e;
                     });
    std::optional<lt::status_t> moved, checked;
    // The storage lives in memory only, so a move is refused, and the requested path is handed
    // back with the refusal.
    disk.async_move_storage(storage, "/elsewhere", lt::move_flags_t::always_replace_files,
                            [&](lt::status_t status, const std::string& to, const lt::storage_error& e)
                            {
                                moved = status;
                                EXPECT_EQ(to, "/elsewhere");
                                EXPECT_EQ(e.ec, boost::system::errc::operation_not_supported);
                            });
    disk.async_check_files(storage, nullptr, {},
                           [&](lt::status_t status, const lt::storage_error& e)
                           {
                               checked = status;
                               EXPECT_FALSE(e);
                           });
    int released = 0, renamed = 0, prioritised = 0;
    disk.async_release_files(storage, [&] { released++; });
    disk.async_rename_file(storage, lt::file_index_t(0), "other.mp4",
                           [&](const std::string& name, lt::file_index_t index, const lt::storage_error& e)
                           { renamed += name == "other.mp4" && index == lt::file_index_t(0) && !e; });
    // Setting priorities is answered as unsupported, yet the handler receives the wanted list back
    // unchanged.
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> wanted;
    wanted.push_back(lt::download_priority_t(7));
    disk.async_set_file_priority(
        storage, wanted,
        [&](const lt::storage_error& e, lt::aux::vector<lt::download_priority_t, lt::file_index_t> kept)
        { prioritised += e.ec == boost::system::errc::operation_not_supported && kept == wanted; });
    Run();
    EXPECT_EQ(read_error.ec, boost::system::errc::no_such_file_or_directory);
    EXPECT_FALSE(hash_error);
    EXPECT_EQ(sha1, Sha1(whole));
    EXPECT_EQ(blocks[0], Sha256(whole));
    EXPECT_EQ(block, Sha256(whole));
    EXPECT_FALSE(hash2_error);
    EXPECT_EQ(missing_error.ec, boost::system::errc::no_such_file_or_directory);
    EXPECT_TRUE(missing_sha1.is_all_zeros());
    // Comparing an optional with a value fails when it is empty, so these two lines also prove
    // that the handlers ran.
    EXPECT_EQ(moved, lt::status_t::fatal_disk_error);
    EXPECT_EQ(checked, lt::status_t::no_error);
    EXPECT_EQ(released + renamed + prioritised, 3);

    // Clearing: one piece, then all of them by a stop and by a deletion.
    Write(1, Bytes(1, 16384));
    std::optional<lt::piece_index_t> cleared;
    disk.async_clear_piece(storage, lt::piece_index_t(1), [&](lt::piece_index_t piece) { cleared = piece; });
    Run();
    EXPECT_EQ(cleared, lt::piece_index_t(1));
    EXPECT_FALSE(disk.Storage()->Holds(1));
    int stopped = 0;
    disk.async_stop_torrent(storage, [&] { stopped++; });
    // The count is read before the context runs: a stop empties the cache within the call, and
    // only its handler waits for the context.
    EXPECT_EQ(disk.Storage()->Count(), 0u);
    Write(1, Bytes(1, 16384));
    disk.async_delete_files(storage, lt::remove_flags_t{},
                            [&](const lt::storage_error& e) { stopped += !e; });
    Run();
    // One comes from the stop, whose handler ran inside the Write after it, and one from the
    // deletion, counted only if it reports no error.
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(disk.Storage()->Count(), 0u);
}

// Piece 4 has 1000 bytes, so its only block is hashed over those 1000 bytes, without padding to 16
// KiB. A block offset of 16384 lies past its end and gives an error with a zero hash.
TEST_F(BTDiskIoTest, TheLastPieceHashesItsShorterBlock)
{
    Write(4, Bytes(4, 1000));
    lt::sha256_hash block, past;
    lt::storage_error past_error;
    disk.async_hash2(storage, lt::piece_index_t(4), 0, {},
                     [&](lt::piece_index_t, const lt::sha256_hash& h, const lt::storage_error&)
                     { block = h; });
    disk.async_hash2(storage, lt::piece_index_t(4), 16384, {},
                     [&](lt::piece_index_t, const lt::sha256_hash& h, const lt::storage_error& e)
                     {
                         past = h;
                         past_error = e;
                     });
    Run();
    EXPECT_EQ(block, Sha256(Bytes(4, 1000)));
    EXPECT_TRUE(past.is_all_zeros());
    EXPECT_TRUE(past_error);
}
} // namespace
