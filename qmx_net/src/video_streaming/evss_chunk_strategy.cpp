#include "qmx_net/src/video_streaming/evss_chunk_strategy.h"

#include "qmx_net/src/video_streaming/evss_chunk_fetch.h"
#include "qmx_net/src/video_streaming/evss_server.h"

namespace jxq
{
ChunkOnlyStrategy::ChunkOnlyStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality)
    : StreamingDownloadStrategy(server, quality)
{
}

// The senders call PrepareChunk and GetChunkData of this class, so they end before it goes.
ChunkOnlyStrategy::~ChunkOnlyStrategy() { _Cleanup(); }

void ChunkOnlyStrategy::StrategyStart()
{
    std::vector<EvssChunk> chunks;
    // Starts the exchange's download of the first chunk before the player asks for it.
    if(GetServer().GetChunkInfoWithIndex(0, 1, GetQuality(), chunks) == 1)
        EvssStartChunkDownload(GetServer(), chunks[0]);
}
void ChunkOnlyStrategy::OnState(nlohmann::ordered_json& state)
{
    Statistics statistics = GetStatistics();
    state["type"] = _Type();
    state["load_time"] = statistics.load_time;
    state["request_percentage"] = statistics.request_percentage;
    state["cache_percentage"] = statistics.cache_percentage;
    state["prefetech_percentage"] = statistics.prefetech_percentage;
}

bool ChunkOnlyStrategy::PrepareChunk(uint64_t offset, HashValue& k, uint64_t& offset_in_chunk,
                                     uint64_t& chunk_size, uint32_t& chunk_index)
{
    return EvssPrepareChunk(GetServer(), GetQuality(), offset, k, offset_in_chunk, chunk_size, chunk_index);
}

int64_t ChunkOnlyStrategy::GetChunkData(uint32_t, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                                        void* buffer)
{
    return EvssReadChunk(GetServer(), k, offset_in_chunk, size, buffer);
}
} // namespace jxq
