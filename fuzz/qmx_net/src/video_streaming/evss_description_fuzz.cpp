// An episode's description as a data host or a peer may send it: the start either succeeds with
// a current quality whose chunks the lookups walk to the video's end, or leaves nothing playing.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static jxq::SystemClock clock;
    static jxq::EvssManager manager(clock);
    jxq::EmbeddedVideoStreamingServer server(nullptr, &manager);
    std::string description(reinterpret_cast<const char*>(data), size);
    std::string answer;
    if(!server._VideoStart("https://host/s/1/", "s", 1, description, "x", "", answer))
    {
        fuzz::Check(!server._IsCurrentEpisode("s", 1));
        return 0;
    }
    std::string info;
    server._StartResponseInfo(info);
    fuzz::Check(info.rfind("{\"res_code\":0,\"cur_quality\":", 0) == 0);
    for(const char* quality : {"SD4", "SD", "FSD4", "FSD", "HD4", "HD", "FHD4", "FHD", "QHD", "UHD"})
    {
        jxq::EvssChunkLayout layout;
        if(!server.GetChunkBaseInfo(quality, layout))
            continue;
        jxq::EvssChunk chunk;
        fuzz::Check(server.GetChunkInfoWithOffset(layout.total_size - 1, quality, chunk));
        fuzz::Check(chunk.index + 1 == layout.chunk_count && chunk.offset_in_chunk < chunk.size);
        fuzz::Check(!server.GetChunkInfoWithOffset(layout.total_size, quality, chunk));
    }
    server._VideoStop();
    return 0;
}
