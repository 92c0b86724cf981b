// The BitTorrent chunk strategy's scheduling with two recording downloaders and a recording file
// exchange whose states the test sets: the seeding, the moves as the player goes on, the searches
// of either downloader, the eleventh failed read, and the check and storing of chunks BitTorrent
// assembled.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"
#include "tests/support/pattern_bytes.h"

namespace
{
using evss_test::ChunkedVideo;

struct FakeDownloader : jxq::Downloader
{
    FakeDownloader(jxq::StreamingDownloadStrategy& strategy, uint8_t type, uint64_t count)
        : Downloader(strategy), type(type), count(count)
    {
    }
    const uint8_t type;
    const uint64_t count;
    uint64_t rate = 0;
    int64_t read = -1; // what GetChunkData answers
    std::vector<std::string> calls;

    bool Init() override { return calls.push_back("init"), true; }
    void Start() override { calls.push_back("start"); }
    void Stop() override
    {
        calls.push_back("stop");
        _current_chunk = -1;
    }
    bool AssignChunk(uint64_t chunk, int64_t& previous) override
    {
        if(chunk >= count)
            return false;
        calls.push_back("assign " + std::to_string(chunk));
        previous = _current_chunk.exchange(int64_t(chunk));
        return true;
    }
    void CancelCurrentDownload() override
    {
        calls.push_back("cancel");
        _current_chunk = -1;
    }
    uint64_t GetLastNonZeroDownloadRate() override { return rate; }
    int64_t GetChunkData(uint32_t, const jxq::HashValue&, uint64_t, uint64_t, void*) override { return read; }
    bool Term() override { return calls.push_back("term"), true; }
    uint8_t GetDownloaderType() override { return type; }
    void Set(int64_t chunk) { _current_chunk = chunk; }

protected:
    void _ThreadDownload() override {}
};

struct FakeFiles : jxq::BTChunkFiles
{
    std::map<jxq::HashValue, int64_t> states;
    std::vector<jxq::HashValue> withdrawn;
    std::map<jxq::HashValue, std::vector<char>> stored;

    int64_t State(const jxq::HashValue& k) override
    {
        auto found = states.find(k);
        return found == states.end() ? -1 : found->second;
    }
    void Withdraw(const jxq::HashValue& k) override { withdrawn.push_back(k); }
    void Store(const jxq::HashValue& k, std::vector<char>& sealed) override { stored[k] = sealed; }
};

struct FakeDownloadersFactory : jxq::EvssStrategyFactory
{
    FakeFiles files;
    std::shared_ptr<FakeDownloader> nfx, bt;
    int made = 0;
    std::weak_ptr<jxq::BTChunkStrategy> strategy; // the server owns it, and must outlive it

    std::shared_ptr<jxq::StreamingDownloadStrategy>
    Create(uint8_t selection, jxq::EmbeddedVideoStreamingServer& server, const std::string& quality) override
    {
        EXPECT_EQ(selection, jxq::EVSS_BIT_TORRENT);
        auto maker =
            [this](jxq::StreamingDownloadStrategy& owner, const jxq::BTDownloadInfo& info, const std::string&)
        {
            made++;
            nfx = std::make_shared<FakeDownloader>(owner, jxq::EVSS_NFX_DOWNLOADER, info.chunk_count);
            bt = std::make_shared<FakeDownloader>(owner, jxq::EVSS_BT_DOWNLOADER, info.chunk_count);
            return std::vector<std::shared_ptr<jxq::Downloader>>{nfx, bt};
        };
        auto made_now = std::make_shared<jxq::BTChunkStrategy>(server, quality, maker, &files);
        strategy = made_now;
        return made_now;
    }
};

// 40 chunks of 10 bytes (a chunk plays 25 of the episode's 1000), published with a torrent too.
class BTStrategyTest : public evss_test::ServerFixture<FakeDownloadersFactory>
{
protected:
    ChunkedVideo video{testing_support::RandomBytes(400, 9), 10, 10};

    void Start()
    {
        StartWith(video);
        ASSERT_FALSE(factory.strategy.expired());
    }
    // Plays the chunks as quality HD, published with a torrent too.
    void StartWith(const ChunkedVideo& chunks)
    {
        std::string description =
            "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":1000},\"video\":{\"HD\":" +
            chunks.Quality(",\"BitTorrent\":{\"magnet\":\"magnet:?xt=m\"}") + "}}";
        std::string answer;
        ASSERT_TRUE(server._VideoStart("https://host/show1/3/", "show1", 3, description, "", "", answer));
    }
    const jxq::HashValue& K(size_t chunk) const { return video.chunks[chunk].hash; }
    void SetState(size_t chunk, int64_t state) { factory.files.states[K(chunk)] = state; }
    FakeDownloader& Nfx() { return *factory.nfx; }
    FakeDownloader& Bt() { return *factory.bt; }
    jxq::BTChunkStrategy& Strategy() { return *factory.strategy.lock(); }
    // The player reaches the chunk.
    void Play(uint64_t chunk)
    {
        jxq::HashValue k;
        uint64_t in_chunk, size;
        uint32_t index;
        ASSERT_TRUE(Strategy().PrepareChunk(chunk * 10 + 3, k, in_chunk, size, index));
        EXPECT_EQ(index, chunk);
        EXPECT_EQ(in_chunk, 3u);
        EXPECT_TRUE(k == K(chunk));
    }
    bool Withdrawn(size_t chunk) const
    {
        const auto& list = factory.files.withdrawn;
        return std::find(list.begin(), list.end(), K(chunk)) != list.end();
    }
};

TEST_F(BTStrategyTest, TheFirstStartSeedsEachDownloaderFromTheFirstChunks)
{
    SetState(0, 1000); // stored: finished
    SetState(1, 500);  // the exchange fetches it: passed over
    SetState(3, 200);  // too far along for BitTorrent
    SetState(4, 50);   // BitTorrent takes it from the gossip queue
    Start();
    EXPECT_EQ(Nfx().calls, (std::vector<std::string>{"init", "assign 2"}));
    EXPECT_EQ(Bt().calls, (std::vector<std::string>{"init", "assign 4"}));
    EXPECT_TRUE(Strategy().IsFinished(0));
    EXPECT_TRUE(Withdrawn(4));
    EXPECT_EQ(factory.files.withdrawn.size(), 1u);
    // A stop pauses them and forgets the player; a second start only resumes them.
    Strategy().StrategyStop();
    Strategy().StrategyStart();
    EXPECT_EQ(factory.made, 1);
    EXPECT_EQ(Bt().calls.back(), "start");
    EXPECT_EQ(Bt().calls[Bt().calls.size() - 2], "stop");
    EXPECT_EQ(Strategy().CurrentChunk(), -1);
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    Strategy().OnState(state);
    EXPECT_EQ(state.dump(), "{\"type\":\"BTChunkStrategy\",\"cur_chunk\":-1,\"load_time\":0}");
}

TEST_F(BTStrategyTest, ALaggingSlowDownloaderGoesBackwardsFromTheEndAndTheFastOneTakesTheUrgentChunk)
{
    Start();
    Bt().rate = 500; // the peer-file downloader (rate 0) is the slow one
    SetState(39, 1000);
    Nfx().Set(7); // working below the player's chunk + 10
    Play(5);
    EXPECT_EQ(Nfx().calls.back(), "assign 38"); // the last chunk is complete
    EXPECT_EQ(Nfx().calls[Nfx().calls.size() - 2], "cancel");
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 5);
    EXPECT_TRUE(Strategy().IsFinished(39));
    // The same chunk again changes nothing; after a disconnect it is looked at anew.
    size_t calls = Bt().calls.size();
    Play(5);
    EXPECT_EQ(Bt().calls.size(), calls);
    Strategy().NotifyDisconnect();
    EXPECT_EQ(Strategy().CurrentChunk(), -1);
}

TEST_F(BTStrategyTest, ASlowDownloaderDroppedNearTheEndLeavesTheUrgentChunkToTheFastOne)
{
    Start();
    Nfx().Set(35); // slow, below the player's chunk + 10, with nothing that far ahead
    Bt().Set(-1);
    Play(35);
    EXPECT_EQ(Nfx().calls.back(), "cancel");
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 35);
}

TEST_F(BTStrategyTest, TheUrgentChunkIsTheNextOneOnceThePlayersChunkIsComplete)
{
    Start();
    Nfx().rate = 900, Bt().rate = 100; // the peer-file downloader is the fast one
    SetState(6, 1000);
    Play(6);
    EXPECT_EQ(Nfx().GetDownloadChunkIndex(), 7);
    EXPECT_TRUE(Strategy().IsFinished(6));
    // The slow one goes ahead by its rate: (10 * 1000 / 100) / 25 = 4 chunks, then one more.
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 7 + 4 + 1);
    // The next chunk complete too: nothing is urgent.
    SetState(20, 1000), SetState(21, 1000);
    Play(20);
    EXPECT_EQ(Nfx().GetDownloadChunkIndex(), 7);
    EXPECT_TRUE(Strategy().IsFinished(21));
    Bt().Set(-1);
    SetState(30, 1000);
    Play(30);
    EXPECT_EQ(Nfx().GetDownloadChunkIndex(), 31);
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 31 + 4 + 1);
}

TEST_F(BTStrategyTest, WithNoRatesAFinishingDownloaderSearchesFromTheEndAndTheIdleOneFromThePlayer)
{
    Start();
    Play(5);
    Nfx().Set(-1), Bt().Set(-1);
    int64_t next = -1;
    // The peer-file downloader counts as the slower one on equal rates.
    ASSERT_TRUE(Strategy().NotifyChunkDownloadFinished(jxq::EVSS_NFX_DOWNLOADER, 4, next));
    EXPECT_EQ(next, 39);
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 5);
    EXPECT_TRUE(Strategy().IsFinished(4));
    // Another type only marks the chunk.
    next = 7;
    ASSERT_TRUE(Strategy().NotifyChunkDownloadFinished(jxq::EVSS_BT_DOWNLOADER, 8, next));
    EXPECT_EQ(next, -1);
    EXPECT_TRUE(Strategy().IsFinished(8));
}

TEST_F(BTStrategyTest, TheTorrentsSearchLeavesChunksTheExchangeIsFarAlongWith)
{
    Start();
    Play(5);
    Nfx().Set(-1), Bt().Set(-1);
    Bt().rate = 1; // BitTorrent is slower and goes ahead from the end: 39 and 38 are near done
    Nfx().rate = 2;
    SetState(39, 650), SetState(38, 600), SetState(37, 100), SetState(36, 50);
    int64_t next = -1;
    // The rates make the distance reach past the end: backwards from there, down to 15.
    ASSERT_TRUE(Strategy().NotifyChunkDownloadFinished(jxq::EVSS_NFX_DOWNLOADER, 30, next));
    // The peer-file downloader, the faster one, stays at the player; BitTorrent idle takes 37.
    EXPECT_EQ(next, 5);
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 37);
    EXPECT_TRUE(Withdrawn(37));
    EXPECT_FALSE(Withdrawn(36));
}

TEST_F(BTStrategyTest, TenEmptyReadsChangeNothingAndTheEleventhMovesTheChunk)
{
    Start();
    Play(5); // BitTorrent (the faster on equal rates) takes 5
    Nfx().read = 0;
    Bt().read = -1; // its torrent is not ready: the exchange answers
    Bt().Set(9);
    char buffer[16];
    for(int i = 0; i < 10; i++)
        EXPECT_EQ(Strategy().GetChunkData(5, K(5), 0, sizeof(buffer), buffer), 0);
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 9);
    EXPECT_EQ(Strategy().GetChunkData(5, K(5), 0, sizeof(buffer), buffer), 0);
    EXPECT_EQ(Bt().GetDownloadChunkIndex(), 5);
    EXPECT_EQ(Bt().calls[Bt().calls.size() - 2], "cancel");
    // A read with data resets the count; the fast one on the chunk gives the idle one the chunk too.
    for(int i = 0; i < 10; i++)
        Strategy().GetChunkData(5, K(5), 0, sizeof(buffer), buffer);
    Bt().read = 16;
    EXPECT_EQ(Strategy().GetChunkData(5, K(5), 0, sizeof(buffer), buffer), 16);
    Bt().read = -1;
    Nfx().Set(-1);
    for(int i = 0; i < 11; i++)
        Strategy().GetChunkData(5, K(5), 0, sizeof(buffer), buffer);
    EXPECT_EQ(Nfx().GetDownloadChunkIndex(), 5);
}

// A quality of two chunks, 33 and 32 bytes: the first is padded, the second is not.
class BTSealTest : public BTStrategyTest
{
protected:
    ChunkedVideo odd{testing_support::RandomBytes(65, 10), 33, 32};

    void StartOdd() { StartWith(odd); }
    std::vector<uint8_t> Plain(size_t chunk) const
    {
        std::string bytes = odd.plain.substr(chunk ? 33 : 0, chunk ? 32 : 33);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(BTSealTest, AChunkFromTheTorrentIsStoredEncipheredOnlyWhenItMatchesItsHashes)
{
    StartOdd();
    std::vector<uint8_t> wrong = Plain(0), short_one = Plain(0);
    wrong[5] ^= 1;
    short_one.pop_back();
    int64_t next = 3;
    for(std::vector<uint8_t>* data : {&wrong, &short_one})
    {
        EXPECT_FALSE(Strategy().SetFinishedChunk(jxq::EVSS_BT_DOWNLOADER, 0, *data, next));
        EXPECT_EQ(next, 3); // unchanged
    }
    EXPECT_TRUE(factory.files.stored.empty());
    EXPECT_FALSE(Strategy().IsFinished(0));
    for(size_t chunk : {0, 1})
    {
        std::vector<uint8_t> data = Plain(chunk);
        ASSERT_TRUE(Strategy().SetFinishedChunk(jxq::EVSS_BT_DOWNLOADER, chunk, data, next));
        EXPECT_EQ(next, -1); // nobody plays
        const std::vector<char>& sealed = factory.files.stored[odd.chunks[chunk].hash];
        EXPECT_EQ(std::string(sealed.begin(), sealed.end()), odd.chunks[chunk].stored);
        EXPECT_TRUE(Strategy().IsFinished(chunk));
    }
    // 33 bytes take 15 bytes of 15; 32 take none.
    std::vector<char> opened = factory.files.stored[odd.chunks[0].hash];
    ASSERT_EQ(opened.size(), 48u);
    ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(odd.chunks[0].key.Bytes, opened.data(), opened.data(), 48));
    EXPECT_EQ(std::string(opened.begin() + 33, opened.end()), std::string(15, '\x0f'));
    EXPECT_EQ(factory.files.stored[odd.chunks[1].hash].size(), 32u);
    std::vector<uint8_t> none;
    EXPECT_FALSE(Strategy().SetFinishedChunk(jxq::EVSS_BT_DOWNLOADER, 2, none, next)); // no such chunk
}
} // namespace
