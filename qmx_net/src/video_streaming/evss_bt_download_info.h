#pragma once
// jxq::BTDownloadInfo: what the BitTorrent downloader knows of a quality published as a torrent:
// where to find the torrent (trackers, magnet link, Base64 of the bencoded info dictionary), where
// the video lies in it (it starts file_piece_offset bytes into piece first_piece_index) and the
// chunk layout of the quality. Chunk boundaries need not fall on piece boundaries.
//
// Threads: a plain value.
// On failure: the geometry assumes piece_size above 0 and an index below chunk_count; callers check.
#include <libtorrent/fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jxq
{
struct BTDownloadInfo
{
    std::vector<std::string> trackers;
    std::string magnet;
    std::string info;
    uint32_t first_piece_index = 0;
    uint32_t file_piece_offset = 0;
    uint64_t piece_size = 0; // chunk_size / chunk_piece_multiple; 0 without a multiple
    uint64_t first_chunk_size = 0;
    uint64_t chunk_size = 0;
    uint64_t chunk_count = 0;
    uint64_t total_size = 0;
    int64_t duration = 0;

    // The chunk's first video byte and its length.
    uint64_t ChunkStart(uint64_t chunk) const
    {
        return chunk == 0 ? 0 : first_chunk_size + (chunk - 1) * chunk_size;
    }
    uint64_t ChunkLength(uint64_t chunk) const
    {
        if(chunk == 0)
            return first_chunk_size;
        return chunk + 1 == chunk_count ? total_size - ChunkStart(chunk) : chunk_size;
    }
    // The piece that holds the video byte and the byte's offset within it.
    int PieceOf(uint64_t position) const
    {
        return int(first_piece_index + (position + file_piece_offset) / piece_size);
    }
    uint64_t OffsetInPiece(uint64_t position) const { return (position + file_piece_offset) % piece_size; }
    int FirstPiece(uint64_t chunk) const { return PieceOf(ChunkStart(chunk)); }
    int LastPiece(uint64_t chunk) const { return PieceOf(ChunkStart(chunk) + ChunkLength(chunk) - 1); }
};

// Changes a downloader's session settings and torrent parameters before its session starts (tests
// listen on 127.0.0.1 only, with the DHT, local discovery and port mapping off).
using BTSessionSeam = std::function<void(lt::settings_pack&, lt::add_torrent_params&)>;
} // namespace jxq
