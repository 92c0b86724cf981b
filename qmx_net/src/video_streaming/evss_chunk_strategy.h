#pragma once
// ChunkOnlyStrategy: serves the player from chunks the file exchange delivers on demand; every
// chunk is registered with the exchange and asked for when a connection reaches it. It has no
// thread of its own. CdnChunkStrategy behaves the same and reports another type.
//
// Threads: PrepareChunk and GetChunkData run on the senders' threads, several at once; they keep
// no state and rely on the server's lookups and the exchange being safe for that.
// On failure: PrepareChunk answers false for an offset without a chunk; GetChunkData passes the
// exchange's result on (0 or a negative code while the bytes are not there).
#include "qmx_net/src/video_streaming/evss_strategy.h"
#include "qmx_net/src/video_streaming/evss_video_info.h"

namespace jxq
{
class ChunkOnlyStrategy : public StreamingDownloadStrategy
{
public:
    ChunkOnlyStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality);
    ~ChunkOnlyStrategy() override;

    void StrategyStart() override;
    void OnState(nlohmann::ordered_json& state) override;
    bool PrepareChunk(uint64_t offset, HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size,
                      uint32_t& chunk_index) override;
    int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override;

protected:
    virtual const char* _Type() const { return "ChunkOnly"; }
};

class CdnChunkStrategy : public ChunkOnlyStrategy
{
public:
    using ChunkOnlyStrategy::ChunkOnlyStrategy;

protected:
    const char* _Type() const override { return "CdnChunk"; }
};
} // namespace jxq
