#pragma once
// How the chunk strategies and the peer-file downloader hand a chunk to the file exchange: its
// info (swarm, k, h, size and its URL on the data host) first, so the exchange can fetch and
// decipher it, then, to start the fetch, a read of its first 1024 bytes.
//
// Threads: any; the exchange is safe for concurrent callers.
// On failure: without a file exchange (no core, or not made yet) nothing happens and reads
// answer 0.
#include "qmx_net/src/video_streaming/evss_video_info.h"

#include <cstdint>
#include <string>

namespace jxq
{
class EmbeddedVideoStreamingServer;
class NetFileX;

NetFileX* EvssNetFileX(EmbeddedVideoStreamingServer& server);
void EvssRegisterChunk(EmbeddedVideoStreamingServer& server, const EvssChunk& chunk);
// The chunk of the quality at the video's offset, registered; false when the episode has none.
bool EvssPrepareChunk(EmbeddedVideoStreamingServer& server, const std::string& quality, uint64_t offset,
                      HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size, uint32_t& chunk_index);
void EvssStartChunkDownload(EmbeddedVideoStreamingServer& server, const EvssChunk& chunk);
// NetFileX::Download, or 0 without an exchange.
int64_t EvssReadChunk(EmbeddedVideoStreamingServer& server, const HashValue& k, uint64_t offset_in_chunk,
                      uint64_t size, void* buffer);
} // namespace jxq
