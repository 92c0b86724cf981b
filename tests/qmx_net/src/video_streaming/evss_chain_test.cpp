// The player's video end to end: the episode starts from its description on the HTTPS data host,
// every range is served from chunks the file exchange fetches through the cloud client only
// when a range reaches them, and a quality switch goes on with the other quality's chunks.
#include "tests/qmx_net/src/video_streaming/evss_chain_world.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

namespace
{
using evss_test::ChunkedVideo;

TEST(EvssChain, RangesAndAQualitySwitchGiveTheSourceBytesFromChunksFetchedOnDemand)
{
    // HD: chunks [0,20000) [20000,60000) [60000,100000) [100000,140000) [140000,150000).
    ChunkedVideo hd(gdp_test::Item(150000, 11), 20000, 40000);
    ChunkedVideo sd(gdp_test::Item(70000, 12), 10000, 20000); // 4 chunks
    evss_test::ChainWorld world("show1", 3, {{"HD", &hd}, {"SD", &sd}});
    ASSERT_TRUE(world.ok);
    uint16_t port = world.server->GetPort();
    std::string started = evss_test::Request(port, "POST", "/episode/start",
                                             "{\"show_id\":\"show1\",\"number\":3,\"data_host\":\"" +
                                                 world.DataHost() + "\",\"suggested_quality\":\"HD\"}")
                              .body;
    ASSERT_NE(started.find("\"cur_quality\":\"HD\""), std::string::npos) << started;
    ASSERT_NE(started.find("\"res_code\":0}"), std::string::npos) << started;

    {
        evss_test::Player player(port);
        ASSERT_TRUE(player.connected);
        evss_test::Reply first = player.Get("bytes=1000-30000");
        EXPECT_EQ(first.status, 206);
        EXPECT_TRUE(first.body == hd.plain.substr(1000, 29001));
        evss_test::Reply last = player.Get("bytes=-500");
        EXPECT_EQ(last.status, 206);
        EXPECT_TRUE(last.body == hd.plain.substr(149500));
    }
    // Only the chunks a range reached were fetched.
    for(size_t i = 0; i < hd.chunks.size(); i++)
        EXPECT_EQ(world.host.Requests(world.ChunkPath(hd.chunks[i])).empty(), i == 2 || i == 3) << "HD " << i;

    EXPECT_EQ(evss_test::Request(port, "GET", "/episode/show1/3/switch?q=SD", "").body, "Success");
    evss_test::Player player(port);
    evss_test::Reply switched = player.Get("bytes=15000-39999");
    EXPECT_EQ(switched.status, 206);
    EXPECT_NE(switched.headers.find("Content-Range: bytes 15000-39999/70000"), std::string::npos);
    EXPECT_TRUE(switched.body == sd.plain.substr(15000, 25000));
    EXPECT_TRUE(world.host.Requests(world.ChunkPath(sd.chunks[3])).empty());
    // The chunks stay in the file exchange: the same range again needs no fetch.
    size_t asked = world.host.Requests().size();
    EXPECT_TRUE(player.Get("bytes=15000-39999").body == switched.body);
    EXPECT_EQ(world.host.Requests().size(), asked);
}
} // namespace
