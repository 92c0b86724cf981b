// A page's request to the video server, from any bytes: parsed by a request thread's own parser
// and, when complete, routed through OnRequest while an episode plays on the chunk strategies.
// The data host answers nothing, so no text leaves the process. Whatever the request, the server
// keeps answering and the lookups keep agreeing with the layout of the episode that plays.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/support/http_request_feed.h"

#include <string>

namespace
{
using Parser = inet::TinyHttpd::_Response;

const char K[] = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";

std::string Chunks(int count)
{
    std::string list = "[";
    for(int i = 0; i < count; i++)
        list += std::string(i ? "," : "") + "{\"k\":" + K + ",\"h\":" + K + "}";
    return list + "]";
}

// Two chunked qualities of 100 bytes and an English subtitle.
const std::string DESCRIPTION =
    "{\"info\":{\"show_id\":\"s\",\"number\":3,\"duration\":1000,\"cover\":{\"k\":" + std::string(K) +
    ",\"h\":" + K +
    ",\"size\":10}},\"subtitles\":{\"en\":\"1\\n00:00:01,000 --> 00:00:02,000\\nHi\\n\"},"
    "\"video\":{\"HD\":{\"chunk_size\":10,\"total_size\":100,\"chunks\":" +
    Chunks(10) +
    "},\"SD\":{\"first_chunk_size\":5,\"chunk_size\":10,\"total_size\":100,\"chunks\":" + Chunks(11) + "}}}";

struct World
{
    fabric::ManualClock clock;
    jxq::EvssManager manager{clock};
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager};

    World()
    {
        server.SetHostFetch([](const std::string&, std::string&) { return false; });
    }

    void Play()
    {
        if(server._IsCurrentEpisode("s", 3))
            return;
        std::string answer;
        fuzz::Check(server._VideoStart("https://host/s/3/", "s", 3, DESCRIPTION, "", "", answer));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    world.Play();
    Parser parser;
    std::string text(reinterpret_cast<const char*>(data), size);
    if(testing_support::FeedRequest(parser, text) != Parser::COMPLETE)
        return 0;
    world.server.OnRequest(parser);
    // A stop or a start of another episode may end the one that plays; whatever plays is whole.
    jxq::EvssChunkLayout layout;
    for(const char* quality : {"HD", "SD"})
        if(world.server._IsCurrentEpisode("s", 3))
        {
            fuzz::Check(world.server.GetChunkBaseInfo(quality, layout));
            jxq::EvssChunk chunk;
            fuzz::Check(world.server.GetChunkInfoWithOffset(layout.total_size - 1, quality, chunk));
            fuzz::Check(chunk.index + 1 == layout.chunk_count);
        }
    return 0;
}
