/*
 * Plays byte ranges of a small video over real HTTP connections and compares what arrives with the
 * source bytes. A range request leads to PrepareChunk, which turns a video offset into a chunk and
 * a place in it, and GetChunkData then copies bytes until the range is filled. The factory keeps
 * the strategy the server plays from, so a test can steer it and read what its sender threads
 * recorded under its lock. _VideoStart must come before a request, and the test's own reference
 * must go before the server does.
 */
#include "qmx_net/src/video_streaming/evss_stream_connection.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace
{
constexpr uint64_t TOTAL = 10000;

// A video of TOTAL bytes in 4 chunks (1000, then 3000 each) served from memory; chunks at or past
// `withheld` have no data yet.
struct MemoryStrategy : jxq::StreamingDownloadStrategy
{
    // The term i / 251 shifts the pattern every 251 bytes. With i * 7 alone the text would repeat
    // every 26 bytes, and a slice from a wrong offset could still compare equal.
    std::string video;
    // Compared with >= against the chunk index, so the default holds back no chunk, while 1 leaves
    // only chunk 0 readable.
    std::atomic<uint32_t> withheld{UINT32_MAX};
    std::mutex lock;
    // The threads that have called PrepareChunk. A set keeps one entry per thread, so its size
    // tells whether a later range was served by the same sender.
    std::set<std::thread::id> senders;
    std::shared_ptr<std::promise<void>> prepared = std::make_shared<std::promise<void>>(); // the first chunk

    MemoryStrategy(jxq::EmbeddedVideoStreamingServer& server, const std::string& quality)
        : StreamingDownloadStrategy(server, quality)
    {
        for(uint64_t i = 0; i < TOTAL; i++)
            video += char('a' + (i * 7 + i / 251) % 26);
    }
    // Called here and not left to the base destructor: by then the members would be gone and
    // virtual calls would no longer reach these overrides, while a sender may still be reading.
    ~MemoryStrategy() override { _Cleanup(); }
    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    bool PrepareChunk(uint64_t offset, jxq::HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size,
                      uint32_t& chunk_index) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            senders.insert(std::this_thread::get_id());
            // A promise can be fulfilled once only, and a second set_value would throw. Dropping
            // it after the first call makes later calls skip this step.
            if(prepared)
                prepared->set_value();
            prepared.reset();
        }
        jxq::EvssChunk chunk;
        // The server's own layout does the lookup, so these tests cover it too. The outputs are
        // filled only when the offset lies in a chunk.
        if(!GetServer().GetChunkInfoWithOffset(offset, GetQuality(), chunk))
            return false;
        k = chunk.k;
        offset_in_chunk = chunk.offset_in_chunk;
        chunk_size = chunk.size;
        chunk_index = chunk.index;
        return true;
    }
    int64_t GetChunkData(uint32_t chunk_index, const jxq::HashValue&, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override
    {
        // Zero means that the data has not come yet, so the sender waits instead of failing.
        if(chunk_index >= withheld)
            return 0;
        // Chunks 1, 2 and 3 start at 1000, 4000 and 7000. A read of 4096 bytes at offset 500 of
        // chunk 2 gets min(4096, 7000 - 4000 - 500) = 2500 bytes. The offset must lie within the
        // chunk, as the unsigned subtraction would wrap otherwise.
        uint64_t start = chunk_index == 0 ? 0 : 1000 + (chunk_index - 1) * 3000;
        uint64_t end = chunk_index == 0 ? 1000 : std::min<uint64_t>(start + 3000, TOTAL);
        uint64_t n = std::min<uint64_t>(size, end - start - offset_in_chunk);
        std::memcpy(buffer, video.data() + start + offset_in_chunk, n);
        return int64_t(n);
    }
};

// Makes the strategy for every selection and keeps it.
template <typename STRATEGY> struct KeepingFactory : jxq::EvssStrategyFactory
{
    // The latest strategy only: another Create replaces it. While this reference is held, the
    // server letting go of its own does not destroy the strategy.
    std::shared_ptr<STRATEGY> made;
    std::shared_ptr<jxq::StreamingDownloadStrategy> Create(uint8_t, jxq::EmbeddedVideoStreamingServer& server,
                                                           const std::string& quality) override
    {
        return made = std::make_shared<STRATEGY>(server, quality);
    }
};
using MemoryFactory = KeepingFactory<MemoryStrategy>;

using evss_test::Player;

class StreamingTest : public evss_test::ServerFixture<MemoryFactory>
{
protected:
    // The layout in the description must match the arithmetic in GetChunkData: 1000 + 3 * 3000 =
    // 10000 bytes, hence four chunk entries. The server is ready for requests once _VideoStart has
    // made the strategy.
    void SetUp() override
    {
        ServerFixture::SetUp();
        std::string chunks = "[";
        for(int i = 0; i < 4; i++)
            chunks += std::string(i ? "," : "") + "{\"k\":\"k\",\"h\":\"h\"}";
        std::string description =
            "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":60},\"video\":{\"SD\":{"
            "\"first_chunk_size\":1000,\"chunk_size\":3000,\"total_size\":10000," +
            evss_test::FILES + "\"chunks\":" + chunks + "]}}}";
        std::string answer;
        ASSERT_TRUE(server._VideoStart("https://host/show1/3/", "show1", 3, description, "", "", answer));
        ASSERT_TRUE(factory.made);
    }
    // The server's strategies must not outlive it.
    void TearDown() override { factory.made.reset(); }
    std::string Slice(uint64_t first, uint64_t count) { return factory.made->video.substr(first, count); }
};

TEST_F(StreamingTest, EveryRangeFormIsAnsweredWithItsBytesAnd416PastTheEnd)
{
    // 999-4001 takes the last byte of chunk 0, all 3000 of chunk 1 and the first two of chunk 2,
    // which makes 3003. The suffix form -500 counts from the end and so starts at 9500.
    struct Case
    {
        const char* range;
        uint64_t first, count;
    } cases[] = {
        {"", 0, TOTAL},
        {"bytes=100-199", 100, 100},
        {"bytes=999-4001", 999, 3003},
        {"bytes=9500-", 9500, 500},
        {"bytes=-500", 9500, 500},
    };
    for(const Case& c : cases)
    {
        Player player(port);
        ASSERT_TRUE(player.connected);
        auto reply = player.Get(c.range);
        EXPECT_EQ(reply.status, 206) << c.range;
        // The last position in Content-Range is inclusive, hence the - 1: first 100 and count 100
        // give 100-199.
        EXPECT_NE(reply.headers.find("Content-Range: bytes " + std::to_string(c.first) + "-" +
                                     std::to_string(c.first + c.count - 1) + "/10000"),
                  std::string::npos)
            << reply.headers;
        EXPECT_TRUE(reply.body == Slice(c.first, c.count)) << c.range;
    }
    // Offset 10000 is the first one past the end, as the last byte is at 9999. The 416 answer
    // carries the total size without a range.
    Player player(port);
    auto reply = player.Get("bytes=10000-");
    EXPECT_EQ(reply.status, 416);
    EXPECT_NE(reply.headers.find("Content-Range: bytes */10000"), std::string::npos) << reply.headers;
}

TEST_F(StreamingTest, ASecondRangeOnAKeptSocketReusesItsSenderAndANewSocketDisconnectsTheOld)
{
    Player first(port);
    ASSERT_TRUE(first.connected);
    // This range covers chunk 0 and part of chunk 1, the next one parts of chunks 2 and 3, so
    // PrepareChunk has run for both requests by the time the senders are counted.
    EXPECT_TRUE(first.Get("bytes=0-2999").body == Slice(0, 3000));
    EXPECT_TRUE(first.Get("bytes=5000-9999").body == Slice(5000, 5000));
    {
        // Counted before the second player connects, since its connection may bring a sender of
        // its own.
        std::lock_guard<std::mutex> hold(factory.made->lock);
        EXPECT_EQ(factory.made->senders.size(), 1u);
    }
    Player second(port);
    EXPECT_TRUE(second.Get("bytes=10-20").body == Slice(10, 11));
    EXPECT_TRUE(first.Closed());
}

TEST_F(StreamingTest, AStopWhilePlayersWaitForDataEndsEverySender)
{
    factory.made->withheld = 1; // chunk 0 is there, the rest is not
    // Taken before any player connects: the first PrepareChunk resets the pointer, and there would
    // be no promise left to ask.
    std::future<void> preparing = factory.made->prepared->get_future();
    // A copy, because the strategy and its video are gone by the time the body is compared.
    std::string video = factory.made->video;
    Player player(port);
    evss_test::Reply reply;
    // Get blocks until the reply ends, which here takes the stop, so it runs on its own thread.
    // The reply is read only after the join.
    std::thread watching([&] { reply = player.Get("bytes=0-"); });
    // Makes sure that a sender is already at work on the request; otherwise the stop could come
    // before there is anything to end.
    preparing.wait();
    // With the test's reference still held, _VideoStop could not destroy the strategy, and the
    // wait for its sender would go untested.
    factory.made.reset();
    server._VideoStop(); // destroys the strategy, which waits for its sender
    watching.join();
    EXPECT_EQ(reply.status, 206);
    // Whatever went out before the stop is the start of chunk 0, and nothing past it.
    EXPECT_LE(reply.body.size(), 1000u);
    EXPECT_TRUE(reply.body == video.substr(0, reply.body.size()));
    EXPECT_TRUE(player.Closed());
}

// A real client: curl asks two ranges on one kept connection, as a player does.
TEST_F(StreamingTest, CurlGetsTwoRangesOverOneKeptConnection)
{
    testing_support::TempFolder folder;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/episode/show1/3/video.mp4";
    // Repeated for both transfers, because curl's --next resets the options given before it.
    // num_connects counts the new connections a transfer made.
    std::string each = " -s --http1.1 -H 'Connection: keep-alive' -w '%{http_code} %{num_connects}\\n' ";
    std::string command = "curl" + each + "-r 0-2999 -o " + folder / "a" + " " + url + " --next" + each +
                          "-r 9000- -o " + folder / "b" + " " + url;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    // Reads to the end of the output before pclose, which then gives curl's exit status.
    for(size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(out, "206 1\n206 0\n"); // the second range made no new connection
    auto read = [&](const char* name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(read("a") == Slice(0, 3000));
    EXPECT_TRUE(read("b") == Slice(9000, 1000));
    std::lock_guard<std::mutex> hold(factory.made->lock);
    EXPECT_EQ(factory.made->senders.size(), 1u);
}

TEST(StreamingStrategy, LoadTimesAreTakenFirstAsTheyAreThenHalvedTowardsEachSample)
{
    // Declared in this order so that destruction runs backwards: the strategy goes before the
    // server, and the server before the manager it points to.
    fabric::ManualClock clock;
    jxq::EvssManager manager(clock);
    jxq::EmbeddedVideoStreamingServer server(nullptr, &manager);
    MemoryStrategy strategy(server, "SD");
    strategy.ReportChunkLoadTime(100);
    EXPECT_EQ(strategy.GetStatistics().load_time, 100);
    // The second sample moves the value halfway: (100 + 300) / 2 = 200. Had the first been
    // averaged with a starting zero, it would have read 50.
    strategy.ReportChunkLoadTime(300);
    EXPECT_EQ(strategy.GetStatistics().load_time, 200);
}

// Chunks of 100000 bytes whose reads stop at every 70656-byte mark (as a stored page's end stops
// one): a write carries up to 16 pieces read one after another, and still every byte comes once and
// in order, and no read starts past the range's last byte or the chunk's end.
struct MarkedStrategy : jxq::StreamingDownloadStrategy
{
    // Gives four chunks, the last of 50000 bytes. A full chunk takes at least two reads, 70656
    // bytes and then 29344.
    static constexpr uint64_t CHUNK = 100000, SIZE = 350000, MARK = 70656;
    std::string video = testing_support::RandomBytes(SIZE, 41);
    std::mutex lock;
    uint64_t last_read = 0; // the video offset of the latest read's first byte
    // Never cleared, so one read past a chunk's end fails the check of its own case and of those
    // after it.
    bool past_chunk = false;

    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    ~MarkedStrategy() override { _Cleanup(); }
    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    bool PrepareChunk(uint64_t offset, jxq::HashValue& k, uint64_t& offset_in_chunk, uint64_t& chunk_size,
                      uint32_t& chunk_index) override
    {
        if(offset >= SIZE)
            return false;
        k = {};
        chunk_index = uint32_t(offset / CHUNK);
        offset_in_chunk = offset % CHUNK;
        // Shortens the last chunk: offset 349999 is in chunk 3 at 49999, whose size is min(100000,
        // 350000 - 300000) = 50000.
        chunk_size = std::min(CHUNK, SIZE - chunk_index * CHUNK);
        return true;
    }
    int64_t GetChunkData(uint32_t chunk_index, const jxq::HashValue&, uint64_t offset_in_chunk, uint64_t size,
                         void* buffer) override
    {
        const uint64_t start = chunk_index * CHUNK, length = std::min(CHUNK, SIZE - start);
        std::lock_guard<std::mutex> hold(lock);
        // Recorded before the bounds check, so that a refused read is seen as well.
        last_read = start + offset_in_chunk;
        if(offset_in_chunk >= length)
            return past_chunk = true, -1;
        // Stops at whichever comes first: the request, the chunk's end or the next mark. At offset
        // 65536 the mark leaves 70656 - 65536 = 5120 bytes, so the caller must go on from there
        // with another read.
        const uint64_t n = std::min({size, length - offset_in_chunk, MARK - offset_in_chunk % MARK});
        std::memcpy(buffer, video.data() + start + offset_in_chunk, n);
        return int64_t(n);
    }
};

class MarkedStreamingTest : public evss_test::ServerFixture<KeepingFactory<MarkedStrategy>>
{
protected:
    void TearDown() override { factory.made.reset(); }
};

TEST_F(MarkedStreamingTest, PiecesReadOneAfterAnotherGoOutWholeAndNoReadPassesTheRangeOrTheChunk)
{
    std::string chunks = "[";
    for(int i = 0; i < 4; i++)
        chunks += std::string(i ? "," : "") + "{\"k\":\"k\",\"h\":\"h\"}";
    std::string description =
        "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":60},\"video\":{"
        "\"SD\":{\"first_chunk_size\":100000,\"chunk_size\":100000,\"total_size\":350000," +
        evss_test::FILES + "\"chunks\":" + chunks + "]}}}";
    std::string answer;
    ASSERT_TRUE(server._VideoStart("https://host/show1/3/", "show1", 3, description, "", "", answer));
    ASSERT_TRUE(factory.made);
    // The ranges pick out borders: 5 + 99995 ends exactly with chunk 0, 99990 + 20 takes ten bytes
    // on each side of a border, and 12345 + 65543 runs across the mark at 70656. The last one is
    // the video's final byte alone.
    struct Case
    {
        uint64_t first, count;
    } cases[] = {{0, 350000}, {5, 99995}, {1000, 200000}, {99990, 20}, {12345, 4096 * 16 + 7}, {349999, 1}};
    for(const Case& c : cases)
    {
        Player player(port);
        ASSERT_TRUE(player.connected);
        const std::string range =
            "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.first + c.count - 1);
        auto reply = player.Get(range);
        EXPECT_EQ(reply.status, 206) << range;
        EXPECT_TRUE(reply.body == factory.made->video.substr(c.first, c.count)) << range;
        std::lock_guard<std::mutex> hold(factory.made->lock);
        // The first byte after the range is at first + count, so even the latest read has to start
        // below it.
        EXPECT_LT(factory.made->last_read, c.first + c.count) << range;
        EXPECT_FALSE(factory.made->past_chunk) << range;
    }
}
} // namespace
