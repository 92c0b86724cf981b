/*
 * Reaches the file exchange through the server's core, looked up anew on each call, so a missing
 * core or exchange turns registration into a no-op and a read into 0. A chunk is registered before
 * the read that starts its fetch.
 */
#include "qmx_net/src/video_streaming/evss_chunk_fetch.h"

#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_server.h"

namespace jxq
{
NetFileX* EvssNetFileX(EmbeddedVideoStreamingServer& server)
{
    return server.GetCore() ? server.GetCore()->GetNetFileX() : nullptr;
}

void EvssRegisterChunk(EmbeddedVideoStreamingServer& server, const EvssChunk& chunk)
{
    if(NetFileX* nfx = EvssNetFileX(server))
        nfx->SetNetFileInfo(NetFileInfo::Create(chunk.swarm, chunk.k, chunk.h, uint32_t(chunk.size),
                                                chunk.episode_url + chunk.k_text + ".data"));
}

bool EvssPrepareChunk(EmbeddedVideoStreamingServer& server, const std::string& quality, uint64_t offset,
                      HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size, uint32_t& chunk_index)
{
    EvssChunk chunk;
    if(!server.GetChunkInfoWithOffset(offset, quality, chunk))
        return false;
    // Done without a check for an exchange: the answer is true even when there is none, and the
    // later read then gives 0.
    EvssRegisterChunk(server, chunk);
    k = chunk.k;
    offset_in_chunk = chunk.offset_in_chunk;
    chunk_size = chunk.size;
    chunk_index = chunk.index;
    return true;
}

void EvssStartChunkDownload(EmbeddedVideoStreamingServer& server, const EvssChunk& chunk)
{
    EvssRegisterChunk(server, chunk);
    // The bytes and the result are both dropped; the read only serves to set the exchange going.
    char scratch[1024];
    EvssReadChunk(server, chunk.k, 0, sizeof(scratch), scratch);
}

int64_t EvssReadChunk(EmbeddedVideoStreamingServer& server, const HashValue& k, uint64_t offset_in_chunk,
                      uint64_t size, void* buffer)
{
    NetFileX* nfx = EvssNetFileX(server);
    return nfx ? nfx->Download(k, offset_in_chunk, size, buffer) : 0;
}
} // namespace jxq
