// The BitTorrent downloader against a libtorrent seeder on 127.0.0.1 that a tracker of the test
// names: chunks arrive through the strategy's SetFinishedChunk byte for byte, only the current
// chunk's pieces are wanted, a stop pauses, a dataless read forces a recheck, and nothing lands on
// disk. The strategy here records what it is handed and names the next chunk from a script.
#include "qmx_net/src/video_streaming/evss_bt_downloader.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/src/video_streaming/evss_torrent_world.h"
#include "tests/qmx_net/src/video_streaming/evss_wire_peer.h"
#include "tests/support/pattern_bytes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <libtorrent/torrent_status.hpp>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{
constexpr int PIECE = 16384;
constexpr uint64_t CHUNK = 4 * PIECE;

struct ChunkSink : jxq::StreamingDownloadStrategy
{
    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint64_t, std::string>> handed;
    std::map<uint64_t, int64_t> next; // after each chunk; -1 when absent

    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    bool SetFinishedChunk(uint8_t type, uint64_t chunk, std::vector<uint8_t>& data,
                          int64_t& next_chunk) override
    {
        EXPECT_EQ(type, jxq::EVSS_BT_DOWNLOADER);
        std::lock_guard<std::mutex> hold(lock);
        handed.emplace_back(chunk, std::string(data.begin(), data.end()));
        auto found = next.find(chunk);
        next_chunk = found == next.end() ? -1 : found->second;
        next.erase(chunk);
        changed.notify_all();
        return true;
    }
    // The chunks handed over, once count have come (a guard of 120 s against a hang only).
    std::vector<std::pair<uint64_t, std::string>> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(120), [&] { return handed.size() >= count; });
        return handed;
    }
};

// Tells when the downloader has passed a finished chunk on: assigned the next or cancelled.
struct PassingDownloader : jxq::BTDownloader
{
    using BTDownloader::BTDownloader;
    std::mutex lock;
    std::condition_variable changed;
    int passed = 0;

    void _OnChunkPassedOn() override
    {
        std::lock_guard<std::mutex> hold(lock);
        passed++;
        changed.notify_all();
    }
    // A guard of 120 s against a hang only.
    bool WaitPassed(int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(120), [&] { return passed >= count; });
    }
};

// The values of a TCP option on every socket of this process connected to the port on 127.0.0.1.
std::vector<int> OptionTowards(uint16_t port, int option)
{
    std::vector<int> values;
    for(const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        int value = 0;
        socklen_t size = sizeof(value);
        if(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
           ntohs(peer.sin_port) == port && getsockopt(fd, IPPROTO_TCP, option, &value, &size) == 0)
            values.push_back(value);
    }
    return values;
}

// Whether any connection to the port sends without the kernel's small-segment delay.
bool ConnectedWithoutDelay(uint16_t port)
{
    std::vector<int> values = OptionTowards(port, TCP_NODELAY);
    return std::count(values.begin(), values.end(), 1) > 0;
}

// Whether every connection to the port (one at least) acknowledges what comes next at once.
bool AcknowledgesAtOnce(uint16_t port)
{
    std::vector<int> values = OptionTowards(port, TCP_QUICKACK);
    return !values.empty() && std::count(values.begin(), values.end(), 0) == 0;
}

class BTDownloaderTest : public ::testing::Test
{
protected:
    jxq::SystemClock clock;
    jxq::EvssManager manager{clock};
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager};
    ChunkSink sink{server, "HD"};
    testing_support::TempFolder save;

    std::string Slice(const evss_test::SeededTorrent& torrent, const jxq::BTDownloadInfo& info,
                      uint64_t chunk)
    {
        return torrent.video.substr(info.ChunkStart(chunk), info.ChunkLength(chunk));
    }
    std::vector<lt::download_priority_t> Priorities(jxq::BTDownloader& downloader)
    {
        return downloader.Handle().get_piece_priorities();
    }
    bool SaveFolderEmpty() const { return std::filesystem::is_empty(save.path); }
};

TEST_F(BTDownloaderTest, ChunksArriveWholeWhateverPiecesTheyStartIn)
{
    // A file of 10000 bytes comes first: every chunk starts inside a piece.
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(9 * CHUNK + 1234, 3), PIECE, 10000);
    ASSERT_TRUE(torrent.Seeding());
    jxq::BTDownloadInfo info = torrent.Info(CHUNK, CHUNK);
    ASSERT_EQ(info.file_piece_offset, 10000u);
    jxq::BTDownloader downloader(sink, info, evss_test::LoopbackSeam(save.path));
    ASSERT_TRUE(downloader.Init());
    // Then the last, shorter chunk, then chunk 2, which stays current.
    sink.next = {{1, 9}, {9, 2}, {2, 2}};
    int64_t previous = 5;
    ASSERT_TRUE(downloader.AssignChunk(1, previous));
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(downloader.GetChunkData(0, {}, 0, 4096, nullptr), -1); // not its chunk
    auto handed = sink.WaitFor(3);
    ASSERT_EQ(handed.size(), 3u);
    for(size_t i = 0; i < handed.size(); i++)
    {
        EXPECT_EQ(handed[i].first, (std::vector<uint64_t>{1, 9, 2})[i]);
        EXPECT_TRUE(handed[i].second == Slice(torrent, info, handed[i].first)) << i;
    }
    EXPECT_EQ(handed[1].second.size(), 1234u);
    // Chunk 2 starts 10000 bytes into piece 8: a read to that piece's end stops there, a longer
    // one goes on into piece 9, and one past the chunk's end finds nothing.
    std::string read(8192, '\0');
    EXPECT_EQ(downloader.GetChunkData(2, {}, 0, PIECE - 10000, read.data()), PIECE - 10000);
    EXPECT_EQ(downloader.GetChunkData(2, {}, 0, read.size(), read.data()), int64_t(read.size()));
    EXPECT_TRUE(read == Slice(torrent, info, 2).substr(0, read.size()));
    EXPECT_EQ(downloader.GetChunkData(2, {}, CHUNK, 4096, read.data()), 0);
    EXPECT_TRUE(downloader.GetLastNonZeroDownloadRate() > 0);
    // Its connection to the seeder sends each small message at once: between chunks the session
    // says it wants nothing and then wants the next chunk's pieces, and the second message would
    // otherwise wait for the seeder's delayed acknowledgement of the first.
    EXPECT_TRUE(ConnectedWithoutDelay(torrent.tracker.seeder_port.load()));
    downloader.Term();
    EXPECT_TRUE(SaveFolderEmpty());
}

// A peer sends a piece message's header apart from its block and holds the block until the header
// is acknowledged; the kernel delays that acknowledgement after this side has just sent something
// (here the requests, then the piece's have), unless asked again for immediate acknowledgement.
TEST_F(BTDownloaderTest, AfterEachMessageItSendsItsConnectionAcknowledgesAtOnce)
{
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(2 * CHUNK, 8), PIECE);
    evss_test::WirePeer peer(torrent);
    jxq::BTDownloader downloader(sink, torrent.Info(CHUNK, CHUNK), evss_test::LoopbackSeam(save.path));
    ASSERT_TRUE(downloader.Init());
    int64_t previous;
    ASSERT_TRUE(downloader.AssignChunk(0, previous));
    // Once two calls through the session's network thread have returned, it has run what it had
    // queued and what that queued in turn.
    auto settle = [&]
    {
        downloader.Handle().status();
        downloader.Handle().status();
    };
    ASSERT_TRUE(peer.WaitFor(evss_test::WirePeer::REQUEST, 1));
    settle();
    EXPECT_TRUE(AcknowledgesAtOnce(torrent.tracker.seeder_port.load())) << "after the requests";
    ASSERT_TRUE(peer.AnswerFirstRequest()); // a piece of one block: its have follows
    ASSERT_TRUE(peer.WaitFor(evss_test::WirePeer::HAVE, 1));
    settle();
    EXPECT_TRUE(AcknowledgesAtOnce(torrent.tracker.seeder_port.load())) << "after the have";
    EXPECT_TRUE(ConnectedWithoutDelay(torrent.tracker.seeder_port.load()));
    downloader.Term();
}

TEST_F(BTDownloaderTest, OnlyTheCurrentChunksPiecesAreWantedAndAStopPausesTheTorrent)
{
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(6 * CHUNK, 4), PIECE);
    jxq::BTDownloadInfo info = torrent.Info(CHUNK, CHUNK);
    PassingDownloader downloader(sink, info, evss_test::LoopbackSeam(save.path));
    ASSERT_TRUE(downloader.Init());
    int64_t previous;
    ASSERT_TRUE(downloader.AssignChunk(2, previous));
    ASSERT_EQ(sink.WaitFor(1).size(), 1u); // the torrent is known: the priorities are set
    EXPECT_EQ(sink.handed[0].first, 2u);
    EXPECT_TRUE(sink.handed[0].second == Slice(torrent, info, 2));
    // Paused with every piece at 0, then given a chunk it does not have: reads find nothing yet.
    downloader.Stop();
    EXPECT_TRUE(downloader.Handle().flags() & lt::torrent_flags::paused);
    EXPECT_EQ(Priorities(downloader), std::vector<lt::download_priority_t>(24, lt::dont_download));
    EXPECT_TRUE(downloader.IsIdle());
    ASSERT_TRUE(downloader.AssignChunk(4, previous));
    char buffer[4096];
    EXPECT_EQ(downloader.GetChunkData(4, {}, 0, sizeof(buffer), buffer), 0);
    std::vector<lt::download_priority_t> wanted(24, lt::dont_download);
    for(int piece = 16; piece < 20; piece++)
        wanted[size_t(piece)] = lt::top_priority;
    EXPECT_EQ(Priorities(downloader), wanted);
    downloader.Start();
    ASSERT_EQ(sink.WaitFor(2).size(), 2u);
    EXPECT_EQ(sink.handed[1].first, 4u);
    EXPECT_TRUE(sink.handed[1].second == Slice(torrent, info, 4));
    ASSERT_TRUE(downloader.WaitPassed(2));
    EXPECT_EQ(Priorities(downloader),
              std::vector<lt::download_priority_t>(24, lt::dont_download)); // cancelled
    downloader.Term();
    EXPECT_TRUE(SaveFolderEmpty());
}

TEST_F(BTDownloaderTest, AMagnetLinkAloneFetchesTheTorrentsInfoFromThePeer)
{
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(3 * CHUNK + 100, 5), PIECE);
    jxq::BTDownloadInfo info = torrent.Info(CHUNK / 2, CHUNK, false, true);
    jxq::BTDownloader downloader(sink, info, evss_test::LoopbackSeam(save.path));
    ASSERT_TRUE(downloader.Init());
    EXPECT_FALSE(downloader.MetadataReady());
    int64_t previous;
    ASSERT_TRUE(downloader.AssignChunk(0, previous)); // before the info: priorities come with it
    auto handed = sink.WaitFor(1);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(downloader.MetadataReady());
    EXPECT_TRUE(handed[0].second == Slice(torrent, info, 0));
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    downloader.OnState(state);
    EXPECT_EQ(state["torrent"], "episode");
    EXPECT_TRUE(state.contains("download_rate") && state.contains("seeds") && state.contains("peers"));
}

TEST_F(BTDownloaderTest, APieceTheCacheDroppedIsReadWithoutDataAndFetchedAgainAfterARecheck)
{
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(6 * CHUNK, 6), PIECE);
    jxq::BTDownloadInfo info = torrent.Info(CHUNK, CHUNK);
    jxq::BTDownloader downloader(sink, info, evss_test::LoopbackSeam(save.path));
    ASSERT_TRUE(downloader.Init());
    // Chunks 0 to 4 one after another: 20 pieces through a cache of 12 + 1.
    sink.next = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    int64_t previous;
    ASSERT_TRUE(downloader.AssignChunk(0, previous));
    ASSERT_EQ(sink.WaitFor(5).size(), 5u);
    ASSERT_TRUE(downloader.Handle().have_piece(lt::piece_index_t(0)));
    // The torrent has chunk 0's pieces, the cache does not: they read back empty.
    ASSERT_TRUE(downloader.AssignChunk(0, previous));
    auto handed = sink.WaitFor(6);
    ASSERT_EQ(handed.size(), 6u);
    EXPECT_EQ(handed[5].first, 0u);
    EXPECT_TRUE(handed[5].second == Slice(torrent, info, 0));
    downloader.Term();
    EXPECT_TRUE(SaveFolderEmpty());
}

TEST_F(BTDownloaderTest, InitTakesOnlyADescriptionItCanUse)
{
    evss_test::SeededTorrent torrent(testing_support::RandomBytes(2 * CHUNK, 7), PIECE);
    struct Case
    {
        const char* name;
        std::string magnet, info;
        uint64_t piece_size;
        bool init;
    } cases[] = {
        {"magnet and info", torrent.magnet, torrent.info, PIECE, true},
        {"a good magnet, a broken info", torrent.magnet, "!!not base64", PIECE, true},
        {"info bytes that are no bencoding", "", "aGVsbG8=", PIECE, true},
        {"a broken magnet, an empty info", "magnet:?xt=broken", "", PIECE, true},
        {"a broken magnet, info of no torrent", "magnet:?xt=broken", "ZGU=", PIECE, false},
        {"a broken magnet, info that is no bencoding", "magnet:?xt=broken", "aGVsbG8=", PIECE, false},
        {"no piece size", torrent.magnet, torrent.info, 0, false},
    };
    for(const Case& c : cases)
    {
        jxq::BTDownloadInfo info = torrent.Info(CHUNK, CHUNK);
        info.magnet = c.magnet;
        info.info = c.info;
        info.piece_size = c.piece_size;
        jxq::BTDownloader downloader(sink, info, evss_test::LoopbackSeam(save.path));
        EXPECT_EQ(downloader.Init(), c.init) << c.name;
        int64_t previous;
        if(!c.piece_size)
        {
            EXPECT_FALSE(downloader.AssignChunk(0, previous));
            EXPECT_EQ(downloader.GetChunkData(0, {}, 0, 10, nullptr), -1);
        }
        EXPECT_FALSE(downloader.AssignChunk(2, previous)) << c.name; // past the last chunk
    }
}
} // namespace
