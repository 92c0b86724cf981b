// The BitTorrent strategy end to end: a real core with the file exchange on RocksDB, the episode's
// description on its HTTPS data host (which holds no chunk), and a libtorrent seeder of the video
// on 127.0.0.1 that a tracker of the test names. The chunks BitTorrent brings are checked, stored
// in the file exchange and streamed to the player; bytes that do not match the episode's hashes
// are never stored.
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "tests/qmx_net/src/video_streaming/evss_chain_world.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"
#include "tests/qmx_net/src/video_streaming/evss_torrent_world.h"
#include "tests/support/pattern_bytes.h"

#include <condition_variable>
#include <filesystem>
#include <map>

namespace
{
using evss_test::ChunkedVideo;
using evss_test::SeededTorrent;

constexpr int PIECE = 16384;
constexpr uint64_t CHUNK = 4 * PIECE;

// Counts the chunks BitTorrent hands over and how many were taken.
struct CountingStrategy : jxq::BTChunkStrategy
{
    using BTChunkStrategy::BTChunkStrategy;
    std::mutex lock;
    std::condition_variable changed;
    int handed = 0, taken = 0;
    std::map<uint64_t, int> by_chunk;

    bool SetFinishedChunk(uint8_t type, uint64_t chunk, std::vector<uint8_t>& data, int64_t& next) override
    {
        bool took = BTChunkStrategy::SetFinishedChunk(type, chunk, data, next);
        std::lock_guard<std::mutex> hold(lock);
        handed++;
        by_chunk[chunk]++;
        taken += took;
        changed.notify_all();
        return took;
    }
    std::pair<int, int> HandedAndTaken()
    {
        std::lock_guard<std::mutex> hold(lock);
        return {handed, taken};
    }
    // The chunk was handed over count times (a guard of 120 s against a hang only).
    bool WaitForHanded(uint64_t chunk, int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(120), [&] { return by_chunk[chunk] >= count; });
    }
};

struct TorrentFactory : jxq::EvssStrategyFactory
{
    explicit TorrentFactory(jxq::BTSessionSeam seam) : seam(std::move(seam)) {}
    jxq::BTSessionSeam seam;
    std::weak_ptr<CountingStrategy> made; // the server owns it, and must outlive it

    std::shared_ptr<jxq::StreamingDownloadStrategy>
    Create(uint8_t selection, jxq::EmbeddedVideoStreamingServer& server, const std::string& quality) override
    {
        EXPECT_EQ(selection, jxq::EVSS_BIT_TORRENT);
        auto strategy = std::make_shared<CountingStrategy>(server, quality, jxq::EvssRealDownloaders(seam));
        made = strategy;
        return strategy;
    }
};

// The "BitTorrent" member of a quality published as the torrent.
std::string TorrentMember(const SeededTorrent& torrent)
{
    return ",\"BitTorrent\":{\"announce-list\":[\"" + torrent.tracker.Url() + "\"],\"info\":\"" +
           torrent.info + "\",\"magnet\":\"\",\"chunk_piece_multiple\":" + std::to_string(CHUNK / PIECE) +
           ",\"first_piece_index\":" + std::to_string(torrent.first_piece_index) +
           ",\"file_piece_offset\":" + std::to_string(torrent.file_piece_offset) + "}";
}

class BTChain : public ::testing::Test
{
protected:
    testing_support::TempFolder save;
    TorrentFactory factory{evss_test::LoopbackSeam(save.path)};

    std::string Start(evss_test::ChainWorld& world)
    {
        world.server->SetStrategyFactory(&factory);
        return evss_test::Request(world.server->GetPort(), "POST", "/episode/start",
                                  "{\"show_id\":\"show1\",\"number\":3,\"data_host\":\"" + world.DataHost() +
                                      "\"}")
            .body;
    }
};

TEST_F(BTChain, TheTorrentFillsTheChunksThePlayerStreamsByteForByte)
{
    ChunkedVideo hd(testing_support::RandomBytes(5 * CHUNK + 777, 21), CHUNK, CHUNK); // 6 chunks
    SeededTorrent torrent(hd.plain, PIECE, 10000); // the video starts inside a piece
    ASSERT_TRUE(torrent.Seeding());
    {
        evss_test::ChainWorld world("show1", 3, {{"HD", &hd}}, {{"HD", TorrentMember(torrent)}}, false);
        ASSERT_TRUE(world.ok);
        std::string started = Start(world);
        ASSERT_NE(started.find("\"res_code\":0}"), std::string::npos) << started;
        evss_test::Player player(world.server->GetPort());
        evss_test::Reply reply = player.Get("bytes=0-");
        EXPECT_EQ(reply.status, 206);
        EXPECT_TRUE(reply.body == hd.plain);
        for(const nfx_test::File& chunk : hd.chunks)
            EXPECT_EQ(world.core.GetNetFileX()->State(chunk.hash), 1000);
        auto [handed, taken] = factory.made.lock()->HandedAndTaken();
        EXPECT_GT(handed, 0);
        EXPECT_EQ(taken, handed);
        EXPECT_TRUE(world.host.Requests(world.ChunkPath(hd.chunks[5])).size() <= 1); // the host has none
    } // the core stops: the server, the strategy, its downloaders and their sessions end in order
    EXPECT_TRUE(std::filesystem::is_empty(save.path));
}

TEST_F(BTChain, ATorrentOfOtherBytesStoresNothingAndTheChunkIsTriedAgain)
{
    ChunkedVideo hd(testing_support::RandomBytes(2 * CHUNK, 22), CHUNK, CHUNK);
    SeededTorrent other(testing_support::RandomBytes(2 * CHUNK, 23), PIECE);
    ASSERT_TRUE(other.Seeding());
    evss_test::ChainWorld world("show1", 3, {{"HD", &hd}}, {{"HD", TorrentMember(other)}}, false);
    ASSERT_TRUE(world.ok);
    ASSERT_NE(Start(world).find("\"res_code\":0}"), std::string::npos);
    testing_support::RawHttpClient player(world.server->GetPort());
    ASSERT_TRUE(player.Send("GET /episode/show1/3/video.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(world.server->GetPort()) + "\r\nRange: bytes=0-99\r\n\r\n"));
    // The first chunk fails its check, then comes again once the player's reads kept failing.
    ASSERT_TRUE(factory.made.lock()->WaitForHanded(0, 2));
    EXPECT_EQ(factory.made.lock()->HandedAndTaken().second, 0);
    EXPECT_NE(world.core.GetNetFileX()->State(hd.chunks[0].hash), 1000);
    EXPECT_FALSE(factory.made.lock()->IsFinished(0));
}
} // namespace
