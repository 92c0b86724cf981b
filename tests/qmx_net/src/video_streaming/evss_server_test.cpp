/*
 * Pins down what the server answers over HTTP and what its commands do to the playing episode and
 * its strategies. The fixture is built anew for each test, so nothing plays until the test starts
 * an episode. Bodies are mostly compared as exact text, which makes the key order and spacing of
 * the JSON part of what is fixed. A command that fails reports a res_code in its body, while a bad
 * path, name or host shows as HTTP status 400, 403 or 404. Towards the end the server's lookup
 * methods are called directly, without a request.
 */
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

namespace
{
using evss_test::Description;
using evss_test::ServerTest;

// The first group is sent while nothing plays. With an episode playing, a file name of no known
// form is still 400, unlike a well-formed name the episode lacks, such as subtitle_fr.vtt, which
// gets 404 in a later test.
TEST_F(ServerTest, BadPathsAndUnknownNamesAreAnswered400)
{
    for(const char* target :
        {"/episode", "/episode/", "/episode/evss_state/", "/episode/nope", "/episode/show1/other.json",
         "/episode/show1//x", "/episode//episode_list.json"})
        EXPECT_EQ(Post(target).status, 400) << target;
    ASSERT_TRUE(Start());
    EXPECT_EQ(Post("/episode/show1/3/unknown.bin").status, 400);
    EXPECT_EQ(Post("/episode/show1/3/subtitle_en.txt").status, 400);
}

// Code 2 answers a string value that isn't JSON text; code 1 answers a missing value or a body
// that is no object. Neither stores anything, so the later get of "z" finds no entry.
TEST_F(ServerTest, SetStoresJsonAndGetAnswersObjectsOnly)
{
    struct Case
    {
        std::string body;
        std::string answer;
    } cases[] = {
        {"{\"key\":\"x\",\"value\":{\"a\":1}}", "{\"res_code\":0}"},
        {"{\"key\":\"y\",\"value\":5}", "{\"res_code\":0}"},
        {"{\"key\":\"z\",\"value\":\"not json\"}", "{\"res_code\":2}"},
        {"{\"key\":\"z\"}", "{\"res_code\":1}"},
        {"no object", "{\"res_code\":1}"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Post("/episode/set", c.body).body, c.answer) << c.body;
    EXPECT_EQ(Post("/episode/get", "{\"key\":\"x\"}").body, "{\"res_code\":0,\"value\":{\"a\":1}}");
    // The number 5 was accepted by set, but get gives an empty object in its place, still with
    // code 0.
    EXPECT_EQ(Post("/episode/get", "{\"key\":\"y\"}").body, "{\"res_code\":0,\"value\":{}}");
    EXPECT_EQ(Post("/episode/get", "{\"key\":\"z\"}").body, "{\"res_code\":1}");
}

// A page of another site, or one whose name was made to point here, must not drive the server.
TEST_F(ServerTest, HostAndOriginDecideWhoIsServed)
{
    ASSERT_TRUE(server.AddAllowedOrigin("https://app.example"));
    std::string own = "127.0.0.1:" + std::to_string(port);
    std::string local = "localhost:" + std::to_string(port);
    // The right address with the wrong port must be refused too, so the port is part of the
    // comparison.
    std::string other_port = "127.0.0.1:" + std::to_string(port + 1);
    struct Case
    {
        const char* host;
        std::string origin;
        int status;
        const char* allow; // the Access-Control-Allow-Origin value of a served request
    } cases[] = {
        {own.c_str(), "", 200, "*"},
        {local.c_str(), "", 200, "*"},
        {"evil.example", "", 403, nullptr},
        {other_port.c_str(), "", 403, nullptr},
        {own.c_str(), "https://app.example", 200, "https://app.example"},
        {own.c_str(), "https://evil.example", 403, nullptr},
        {"evil.example", "https://app.example", 403, nullptr},
    };
    int stored = 0;
    for(const Case& c : cases)
    {
        // Each case writes a key of its own; otherwise an entry stored by an earlier case would
        // make a refused request look as if it had been carried out.
        std::string key = "k" + std::to_string(stored++);
        std::string origin = c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n";
        auto reply = Post("/episode/set", "{\"key\":\"" + key + "\",\"value\":{}}", origin, c.host);
        EXPECT_EQ(reply.status, c.status) << c.host << " " << c.origin;
        std::string value;
        // The status alone isn't enough: a refused request must also leave the store untouched.
        EXPECT_EQ(manager.GetKVCache(key, value, false), c.status == 200) << c.host << " " << c.origin;
        if(c.allow)
        {
            EXPECT_NE(reply.headers.find(std::string("Access-Control-Allow-Origin: ") + c.allow + "\r\n"),
                      std::string::npos)
                << reply.headers;
        }
    }
}

// Each body in the first group lacks something its command needs. The third has the same fields as
// the preheat accepted at the end, plus is_show, which makes them insufficient.
TEST_F(ServerTest, CommandsWithoutTheirParametersAnswerCode3AndAFailedFetchCode1)
{
    EXPECT_EQ(Post("/episode/start", "{\"show_id\":\"s\",\"number\":1}").body, "{\"res_code\":3}");
    EXPECT_EQ(Post("/episode/preheat", "{\"show_id\":\"s\",\"data_host\":\"h\"}").body, "{\"res_code\":3}");
    EXPECT_EQ(
        Post("/episode/preheat", "{\"show_id\":\"s\",\"number\":1,\"data_host\":\"h\",\"is_show\":1}").body,
        "{\"res_code\":3}");
    EXPECT_EQ(Post("/episode/s/episode_list.json", "{\"data_host\":\"h\"}").body, "{\"res_code\":3}");
    // Nothing listens there and no file exchange holds a copy.
    std::string host = "\"data_host\":\"https://127.0.0.1:1/\"";
    EXPECT_EQ(Post("/episode/s/episode_list.json", "{" + host + ",\"episodes\":{\"size\":5}}").body,
              "{\"res_code\":1}");
    // The same unreachable host gives a different answer for each command: 1 for the episode list,
    // 4 for start, and 0 for preheat, whose answer doesn't report the failed fetch.
    EXPECT_EQ(Post("/episode/start", "{\"show_id\":\"s\",\"number\":1," + host + "}").body,
              "{\"res_code\":4}");
    EXPECT_EQ(Post("/episode/preheat", "{\"show_id\":\"s\",\"number\":1," + host + "}").body,
              "{\"res_code\":0}");
}

// Stopping episode 4 while 3 plays answers res_code 0 just like a real stop, so only
// _IsCurrentEpisode shows the difference.
TEST_F(ServerTest, StopAnswersAlwaysAndStopsOnlyTheEpisodeNamed)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(Post("/episode/stop", "{\"show_id\":\"show1\",\"number\":4}").body,
              "{\"show_id\":\"show1\",\"number\":4,\"res_code\":0}");
    EXPECT_TRUE(server._IsCurrentEpisode("show1", 3));
    EXPECT_EQ(Post("/episode/stop", "{\"show_id\":\"show1\",\"number\":3}").body,
              "{\"show_id\":\"show1\",\"number\":3,\"res_code\":0}");
    EXPECT_FALSE(server._IsCurrentEpisode("show1", 3));
    EXPECT_EQ(Post("/episode/show1/3/video.mp4").status, 404);
}

// Nothing listens at this data_host, and a start that had to fetch from it would answer code 4, as
// the test of failed fetches shows. Code 0 therefore means the playing episode was described
// without a new fetch.
TEST_F(ServerTest, StartingThePlayingEpisodeAgainAnswersThePlaybackDescription)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(
        Post("/episode/start", "{\"show_id\":\"show1\",\"number\":3,\"data_host\":\"https://127.0.0.1:1/\"}")
            .body,
        "{\"res_code\":0,\"cur_quality\":\"SD\",\"markers\":{\"intro\":5},\"quality\":[\"HD\",\"SD\"],"
        "\"subtitles\":[{\"label\":\"en\",\"endpoint\":\"subtitle_en.vtt\",\"endpoint_srt\":\"subtitle_en."
        "srt\"}]}");
}

// Walks through the file names served under the episode's path. No quality is suggested at the
// start, and SD is the one that plays, so the sizes and the chunk count below are those of SD.
TEST_F(ServerTest, TheFilesOfThePlayingEpisode)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(Post("/episode/show1/4/quality.json").status, 404); // not the episode that plays
    EXPECT_EQ(Post("/episode/show1/3/quality.json").body, "SD");
    EXPECT_EQ(Post("/episode/show1/3/subtitle_en.srt").body, "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    // The VTT form is made from the stored SRT text: a WEBVTT header is put in front, the cue
    // number goes, and the comma in the times becomes a dot.
    EXPECT_EQ(Post("/episode/show1/3/subtitle_en.vtt").body, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n");
    EXPECT_EQ(Post("/episode/show1/3/subtitle_fr.vtt").status, 404);
    // The codec is empty because the description gives one to HD only.
    EXPECT_EQ(Post("/episode/show1/3/info.json").body,
              "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":1000,\"markers\":{\"intro\":5},"
              "\"title\":\"T\",\"tags\":[\"a\"]},\"video\":{\"custom_info\":{\"cur_quality\":\"SD\",\"chunk_"
              "size\":10,"
              "\"total_size\":100,\"codec\":{}}}}");
    EXPECT_EQ(Post("/episode/show1/3/info.markers.json").body, "{\"info.markers\":{\"intro\":5}}");
    EXPECT_EQ(Post("/episode/show1/3/info.title.json").body, "{\"info.title\":\"T\"}");
    EXPECT_EQ(Post("/episode/show1/3/info.tags.json").body, "{\"info.tags\":[\"a\"]}");
    // A key the description lacks is answered with an empty object, not with 404.
    EXPECT_EQ(Post("/episode/show1/3/info.none.json").body, "{\"info.none\":{}}");
    EXPECT_EQ(Post("/episode/show1/3/video.mp4").body, "show1/3/100");
    // The type and the external 7 come from RecordingStrategy; nothing was downloaded, so the
    // other rates are 0.
    EXPECT_EQ(Post("/episode/show1/3/state.json").body, "{\"bandwidth\":0,\"mode\":{\"type\":\"Recording\"},"
                                                        "\"source\":{\"cdn\":0,\"gdp\":0,\"external\":7}}");
    // One -1 for each of SD's 11 chunks, as none has been loaded.
    EXPECT_EQ(Post("/episode/show1/3/chunks_status.json").body, "[-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1]");
    EXPECT_EQ(Post("/episode/show1/9/cover.jpg").status, 200); // any episode, empty until stored
}

TEST_F(ServerTest, ASwitchStopsTheOldQualityAndStartsTheNew)
{
    ASSERT_TRUE(Start());
    auto sd = factory.made["SD"];
    // HD's strategy exists before any switch: both are made at the start, but only the chosen one
    // is started.
    auto hd = factory.made["HD"];
    EXPECT_EQ(sd->starts, 1);
    // Switching to the quality that already plays succeeds without stopping its strategy.
    EXPECT_EQ(Post("/episode/show1/3/switch?q=SD").body, "Success");
    EXPECT_EQ(sd->stops, 0);
    EXPECT_EQ(Post("/episode/show1/3/switch?q=UHD").status, 404);
    EXPECT_EQ(Post("/episode/show1/3/switch?q=HD").body, "Success");
    EXPECT_EQ(sd->stops, 1);
    EXPECT_EQ(hd->starts, 1);
    EXPECT_EQ(Post("/episode/show1/3/quality.json").body, "HD");
    // Shows that info.json follows the switch, as SD has no codec to report.
    EXPECT_EQ(Post("/episode/show1/3/info.json").body.find("\"codec\":{\"v\":\"h264\"}") != std::string::npos,
              true);
}

TEST_F(ServerTest, EvssStateReportsTheEpisodeAndTheBytesSent)
{
    ASSERT_TRUE(Start());
    // 2048 bytes are 2 * 1024, which the report prints as "2.00KB".
    server.GetSendRate().AddBytes(2048);
    std::string report = Post("/episode/evss_state").body;
    EXPECT_EQ(report.find("Listening at http://127.0.0.1:" + std::to_string(port) + "/episode\n"), 0u);
    EXPECT_NE(report.find("ShowId: show1\nEpisodeNum: 3\nQuality: SD\nSend: 2.00KB"), std::string::npos)
        << report;
}

// The strategy each combination of a quality's sources selects, and the ones refused.
TEST_F(ServerTest, TheSourcesOfAQualitySelectItsStrategy)
{
    // Builds a description with the single quality SD, whose 20 bytes in chunks of 10 call for
    // exactly 2 chunks. The extra text is put in after total_size and must begin with a comma.
    auto quality = [](const std::string& extra, int chunks)
    {
        std::string list = "[";
        for(int i = 0; i < chunks; i++)
            list += std::string(i ? "," : "") + "{\"k\":\"a\",\"h\":\"b\"}";
        return "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":9},\"video\":{\"SD\":{\"chunk_"
               "size\":10,"
               "\"total_size\":20" +
               extra + ",\"chunks\":" + list + "]}}}";
    };
    struct Case
    {
        std::string extra;
        int chunks;
        int selection; // -1: the start fails
    } cases[] = {
        {"", 2, jxq::EVSS_CHUNK_ONLY},
        {",\"hosted\":true", 2, jxq::EVSS_CDN_CHUNK},
        {",\"file\":[\"https://a\",\"https://b\"]", 2, jxq::EVSS_MULTI_SOURCE},
        {",\"file\":[\"https://a\",\"https://b\"]", 0, jxq::EVSS_MULTI_SOURCE},
        {",\"BitTorrent\":{\"magnet\":\"m\"}", 2, jxq::EVSS_BIT_TORRENT},
        {",\"BitTorrent\":{\"magnet\":\"m\"},\"hosted\":1,\"file\":[\"https://a\"]", 2,
         jxq::EVSS_BIT_TORRENT},
        {",\"file\":[\"https://a\"]", 2, -1},
        {",\"BitTorrent\":{\"magnet\":\"\"}", 2, jxq::EVSS_CHUNK_ONLY}, // no torrent to fetch
        {"", 3, -1},                                                    // does not fit the layout
        {"", 0, -1},
    };
    for(const Case& c : cases)
    {
        // The factory lives through all the cases, so an entry left by an earlier one could pass
        // for this one's.
        factory.selections.clear();
        EXPECT_EQ(Start(quality(c.extra, c.chunks)), c.selection != -1) << c.extra << " " << c.chunks;
        std::string state = Post("/episode/show1/3/state.json").body;
        // These two strategies are recognised by the type in state.json, the others by the
        // selection the factory was handed.
        if(c.selection == jxq::EVSS_CHUNK_ONLY || c.selection == jxq::EVSS_CDN_CHUNK)
        {
            const char* type = c.selection == jxq::EVSS_CHUNK_ONLY ? "ChunkOnly" : "CdnChunk";
            EXPECT_NE(state.find(std::string("\"mode\":{\"type\":\"") + type +
                                 "\",\"load_time\":0,\"request_percentage\":0,\"cache_percentage\":0,"
                                 "\"prefetech_percentage\":0}"),
                      std::string::npos)
                << state;
        }
        else if(c.selection != -1)
        {
            EXPECT_EQ(factory.selections["SD"], c.selection) << c.extra;
        }
        EXPECT_EQ(server._IsCurrentEpisode("show1", 3), c.selection != -1);
        // Without this the episode would play on into the next case, where a refused start must
        // leave nothing playing.
        server._VideoStop();
    }
}

TEST_F(ServerTest, EachFailingCheckOfTheDescriptionLeavesNothingPlaying)
{
    ASSERT_TRUE(Start(Description("show2", 3)) == false);
    std::string bad_size = Description();
    // The 16 characters replaced are exactly the text searched for. Only the first match changes,
    // which is HD's size, so one quality that doesn't fit its chunks is enough to refuse the whole
    // description.
    bad_size.replace(bad_size.find("\"total_size\":100"), 16, "\"total_size\":5");
    std::string odd_name = Description();
    // With both names changed, the server finds no quality to choose by itself and the start
    // fails; suggesting "X2" at the end lets the same description play.
    for(std::string from : {"\"HD\":", "\"SD\":"})
        odd_name.replace(odd_name.find(from), from.size(), from == "\"HD\":" ? "\"X1\":" : "\"X2\":");
    for(const std::string& description : {Description("show1", 4), bad_size, odd_name, std::string("{}")})
    {
        EXPECT_FALSE(Start(description)) << description;
        EXPECT_FALSE(server._IsCurrentEpisode("show1", 3));
    }
    EXPECT_TRUE(Start(odd_name, "X2"));
    EXPECT_EQ(Post("/episode/show1/3/quality.json").body, "X2");
}

TEST_F(ServerTest, TheLookupsReadTheChunksOfAQualityAtTheEnds)
{
    ASSERT_TRUE(Start());
    jxq::EvssChunk chunk;
    // Byte 99 lies 94 bytes past the first chunk of 5, and 94 / 10 is 9 with 4 left over, so it is
    // chunk 1 + 9 = 10 at offset 4. That last chunk holds 100 - 5 - 90 = 5 bytes.
    ASSERT_TRUE(server.GetChunkInfoWithOffset(99, "SD", chunk));
    EXPECT_EQ(chunk.index, 10u);
    EXPECT_EQ(chunk.offset_in_chunk, 4u);
    EXPECT_EQ(chunk.size, 5u);
    EXPECT_EQ(chunk.episode_url, "https://host/show1/3/");
    EXPECT_EQ(chunk.swarm, jxq::EvssShowSwarm("show1"));
    // Offsets run from 0 to 99, so the total size itself is already outside.
    EXPECT_FALSE(server.GetChunkInfoWithOffset(100, "SD", chunk));
    EXPECT_FALSE(server.GetChunkInfoWithOffset(0, "UHD", chunk));
    std::vector<jxq::EvssChunk> chunks;
    // Five chunks are asked for from index 9, but only 9 and 10 exist. The next call starts past
    // the end, returns 0 and leaves the vector as it was.
    EXPECT_EQ(server.GetChunkInfoWithIndex(9, 5, "SD", chunks), 2u);
    EXPECT_EQ(server.GetChunkInfoWithIndex(11, 1, "SD", chunks), 0u);
    EXPECT_EQ(chunks.size(), 2u);
    jxq::EvssChunkLayout layout;
    ASSERT_TRUE(server.GetChunkBaseInfo("HD", layout));
    // HD gives no first_chunk_size, so its first chunk has the ordinary size of 10.
    EXPECT_EQ(layout.first_chunk_size, 10u);
    EXPECT_EQ(layout.chunk_count, 10u);
    EXPECT_EQ(layout.duration, 1000u);
    // Indexes on either side of the valid 0 to 10 give -1, the same value that chunks_status.json
    // shows for a chunk not yet loaded.
    EXPECT_EQ(server.ChunkStateWithIndex("SD", -1), -1);
    EXPECT_EQ(server.ChunkStateWithIndex("SD", 11), -1);
}
} // namespace
