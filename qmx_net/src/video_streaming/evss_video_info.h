#pragma once
// The chunk layout and sources of one quality of an episode (jxq::VideoInfo), and what the
// server's lookups hand the download strategies about its chunks. Chunk 0 holds
// first_chunk_size bytes, every later chunk chunk_size bytes, the last one what remains.
//
// Threads: plain values; the server guards the ones it keeps with its playback lock.
// On failure: the layout answers false for an offset or index outside the chunks.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jxq
{
// Download flags of a quality.
enum VideoInfoFlags : uint8_t
{
    VIDEO_CHUNKS = 0x01,
    VIDEO_HOSTED = 0x02,
    VIDEO_ONE_FILE = 0x04,
    VIDEO_FILES = 0x08,
    VIDEO_BIT_TORRENT = 0x10,
};

struct VideoInfo
{
    struct Item
    {
        std::string k; // URL-safe Base64 of 32 bytes, each
        std::string h;
    };

    uint64_t first_chunk_size = 0; // 0 replaced by chunk_size
    uint64_t chunk_size = 0;
    uint64_t total_size = 0;
    std::vector<std::string> file_urls;
    std::vector<std::string> trackers;
    std::string info;
    std::string magnet;
    uint32_t chunk_piece_multiple = 0;
    uint32_t first_piece_index = 0;
    uint32_t file_piece_offset = 0;
    std::vector<Item> chunks;
    uint8_t flags = 0;

    // The number of chunks the sizes make (chunk_size not 0, total_size not below first).
    uint64_t LayoutCount() const;
    uint64_t ChunkSize(uint64_t index) const;
    // The chunk that holds the offset and the offset within it.
    bool Locate(uint64_t offset, uint64_t& index, uint64_t& in_chunk) const;
};

struct EvssChunkLayout
{
    uint64_t first_chunk_size = 0;
    uint64_t chunk_size = 0;
    uint64_t chunk_count = 0;
    uint64_t total_size = 0;
    uint64_t duration = 0;
};

struct EvssChunk
{
    std::string k_text;
    HashValue k{};
    HashValue h{};
    uint64_t offset_in_chunk = 0;
    uint64_t size = 0;
    uint32_t index = 0;
    std::string episode_url;
    DhtAddress swarm{};
};

// The swarm of a show's files: the SHA-1 of its id.
DhtAddress EvssShowSwarm(const std::string& show_id);
// 32 bytes from URL-safe Base64; false when the text is not that.
bool EvssDecodeHash(const std::string& text, HashValue& out);
} // namespace jxq
