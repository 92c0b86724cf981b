// The episode list, the preheat and the cover of a server whose core keeps files in a file
// exchange over memory, with a data host the test plays: it answers the texts it holds, counts
// what it was asked for, and fails on purpose.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/video_streaming/evss_asked_cloud.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

namespace
{
using evss_test::ChunkedVideo;
using evss_test::UrlSafeBase64;

// Stands in for the data host. The server reaches it through Fetch, while the test fills texts and
// sets failing between requests; the lock lets Fetch and Asked run on different threads.
struct DataHost
{
    std::mutex lock;
    std::map<std::string, std::string> texts; // by URL
    std::vector<std::string> asked;
    bool failing = false;

    bool Fetch(const std::string& url, std::string& out)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Recorded before the outcome is known, so a request that fails counts too. The tests rely
        // on this: an unchanged count means that the server did not even try.
        asked.push_back(url);
        auto found = texts.find(url);
        if(failing || found == texts.end())
            return false;
        out = found->second;
        return true;
    }
    size_t Asked()
    {
        std::lock_guard<std::mutex> hold(lock);
        return asked.size();
    }
};

// The JSON members a page sends to name a stored file.
std::string FileRef(const nfx_test::File& file)
{
    // The size is that of the plain content, not of the stored form; hash and key travel in
    // URL-safe base64.
    return "{\"k\":\"" + UrlSafeBase64(file.hash) + "\",\"h\":\"" + UrlSafeBase64(file.key) +
           "\",\"size\":" + std::to_string(file.plain.size()) + "}";
}

// Episode 2 is asked for by number, and 7 is in no entry. The expected answers repeat info and
// descriptions but leave series out, giving at most the one entry asked for.
const std::string LIST = "{\"info\":{\"title\":\"Show\"},\"series\":[{\"number\":1,\"t\":\"one\"},"
                         "{\"number\":2,\"t\":\"two\"}],\"descriptions\":{\"en\":\"d\"}}";

// SetUp builds from the bottom up: the core starts, its file exchange gets storage in memory, then
// the server goes on top. TearDown takes the server down first, since it was given pointers to the
// core and the manager.
class DataHostTest : public ::testing::Test
{
protected:
    fabric::Fabric net{40};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    evss_test::AskedCloud cloud;
    jxq::itfc::StorageFactory* memory = nullptr;
    jxq::EvssManager manager{net.Clock()};
    DataHost data_host;
    std::unique_ptr<jxq::EmbeddedVideoStreamingServer> server;
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
        core.GetGossipData()->SetCloudClient(&cloud);
        // The factory is kept in memory within the call itself, so TearDown can release it even
        // when Init fails. It stays null when Start fails first, which is why TearDown tests it.
        ASSERT_TRUE(core.GetNetFileX()->Init(memory = jxq::AllocateMemoryStorageFactory()));
        server = std::make_unique<jxq::EmbeddedVideoStreamingServer>(&core, &manager);
        server->SetHostFetch([this](const std::string& url, std::string& out)
                             { return data_host.Fetch(url, out); });
        // Port 0 lets the system pick a free port, so it has to be read back before a request can
        // be sent.
        ASSERT_TRUE(server->Init(0));
        port = server->GetPort();
    }
    void TearDown() override
    {
        server.reset();
        // The cloud client is declared after the fabric and so destroyed before it; the core must
        // not keep its address.
        core.GetGossipData()->SetCloudClient(nullptr);
        core.Stop();
        if(memory)
            memory->Release();
    }
    std::string Post(const std::string& target, const std::string& body)
    {
        return evss_test::Request(port, "POST", target, body).body;
    }
    void Store(const nfx_test::File& file)
    {
        // The exchange takes the stored form under its hash; a reader gets the plain content back
        // with the key from FileRef.
        std::vector<char> bytes(file.stored.begin(), file.stored.end());
        core.GetNetFileX()->Set(file.hash, bytes);
    }
};

TEST_F(DataHostTest, TheEpisodeListIsFetchedOnceAndAgainOnlyWhenForced)
{
    data_host.texts["https://h/show1/episode_list.json"] = LIST;
    const std::string ask = "\"data_host\":\"https://h\",\"episodes\":{\"size\":5}";
    EXPECT_EQ(Post("/episode/show1/episode_list.json", "{" + ask + "}"),
              "{\"res_code\":0,\"info\":{\"title\":\"Show\"},\"descriptions\":{\"en\":\"d\"}}");
    EXPECT_EQ(Post("/episode/show1/episode_list.json", "{" + ask + ",\"episode_num\":2}"),
              "{\"res_code\":0,\"info\":{\"title\":\"Show\"},\"episode_info\":{\"number\":2,\"t\":\"two\"},"
              "\"descriptions\":{\"en\":\"d\"}}");
    // A number that is not in the list is no error: res_code stays 0 and episode_info is left out.
    EXPECT_EQ(Post("/episode/show1/episode_list.json", "{" + ask + ",\"episode_num\":7}"),
              "{\"res_code\":0,\"info\":{\"title\":\"Show\"},\"descriptions\":{\"en\":\"d\"}}");
    EXPECT_EQ(data_host.asked, std::vector<std::string>{"https://h/show1/episode_list.json"});

    // The host's new text has no descriptions, and the answer gives them as an empty object. The
    // forced request is the second fetch.
    data_host.texts["https://h/show1/episode_list.json"] = "{\"info\":{\"title\":\"New\"}}";
    EXPECT_EQ(Post("/episode/show1/episode_list.json", "{" + ask + ",\"force_refresh\":1}"),
              "{\"res_code\":0,\"info\":{\"title\":\"New\"},\"descriptions\":{}}");
    EXPECT_EQ(data_host.Asked(), 2u);
    // A list that is no object is answered 2, and not kept.
    data_host.texts["https://h/show2/episode_list.json"] = "[1,2]";
    EXPECT_EQ(Post("/episode/show2/episode_list.json", "{" + ask + "}"), "{\"res_code\":2}");
}

TEST_F(DataHostTest, WhenTheHostFailsTheListComesFromTheFileExchangeOnceItHoldsIt)
{
    data_host.failing = true;
    nfx_test::File list = ChunkedVideo::Chunk(LIST);
    std::string ask = "{\"data_host\":\"https://h/\",\"episodes\":" + FileRef(list) + "}";
    EXPECT_EQ(Post("/episode/show1/episode_list.json", ask), "{\"res_code\":1}");
    // The failed answer asked the file exchange for it, under the show's swarm.
    EXPECT_GE(core.GetNetFileX()->State(list.hash), 0);
    Store(list);
    EXPECT_EQ(Post("/episode/show1/episode_list.json", ask),
              "{\"res_code\":0,\"info\":{\"title\":\"Show\"},\"descriptions\":{\"en\":\"d\"}}");
}

TEST_F(DataHostTest, APreheatFillsTheCachesSoTheEpisodeStartsWithoutTheHost)
{
    ChunkedVideo video(gdp_test::Item(300, 2), 100, 100);
    nfx_test::File cover = ChunkedVideo::Chunk("cover bytes");
    std::string description = video.Description("show1", 2);
    // A replace of length 0 inserts: the cover becomes a member right before duration, in the same
    // object.
    description.replace(description.find("\"duration\""), 0, "\"cover\":" + FileRef(cover) + ",");
    data_host.texts["https://h/show1/episode_list.json"] = LIST;
    data_host.texts["https://h/show1/2/episode_data.json"] = description;
    std::string episode = "\"show_id\":\"show1\",\"number\":2,\"data_host\":\"https://h\"";
    EXPECT_EQ(Post("/episode/preheat",
                   "{" + episode + ",\"is_show\":1,\"is_preheat_cover\":1,\"episodes\":{\"size\":9}}"),
              "{\"res_code\":0}");
    // One fetch for the list and one for the description; the cover is asked of the file exchange,
    // not of the host.
    EXPECT_EQ(data_host.Asked(), 2u);
    EXPECT_GE(core.GetNetFileX()->State(cover.hash), 0); // the cover is being fetched
    // From here the host can give nothing, so the start and the list must be served from the
    // caches.
    data_host.failing = true;
    std::string started = Post("/episode/start", "{" + episode + "}");
    EXPECT_EQ(started,
              "{\"subtitles\":[],\"quality\":[\"HD\"],\"cur_quality\":\"HD\",\"markers\":{},\"res_code\":0}");
    EXPECT_EQ(
        Post("/episode/show1/episode_list.json", "{\"data_host\":\"https://h\",\"episodes\":{\"size\":9}}")
            .find("{\"res_code\":0,"),
        0u);
    EXPECT_EQ(data_host.Asked(), 2u);
}

TEST_F(DataHostTest, TheCoverIsEmptyUntilStoredAndReadFromTheBodyOrTheCachedDescription)
{
    nfx_test::File cover = ChunkedVideo::Chunk(std::string(1500, 'c') + "end");
    std::string named = "{\"data_host\":\"https://h/\",\"cover\":" + FileRef(cover) + "}";
    evss_test::Reply before = evss_test::Request(port, "POST", "/episode/show1/2/cover.jpg", named);
    // A cover not stored yet is a normal answer: status 200 with an empty body, already typed as a
    // JPEG.
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body, "");
    EXPECT_NE(before.headers.find("image/jpeg"), std::string::npos) << before.headers;
    Store(cover);
    EXPECT_EQ(Post("/episode/show1/2/cover.jpg", named), cover.plain);

    // Without a body the cover comes from the episode's description in the cache.
    ChunkedVideo video(gdp_test::Item(300, 3), 100, 100);
    std::string description = video.Description("show1", 4);
    description.replace(description.find("\"duration\""), 0,
                        "\"data_host\":\"https://h/\",\"cover\":" + FileRef(cover) + ",");
    data_host.texts["https://h/show1/4/episode_data.json"] = description;
    // The host has this description and the exchange has the cover, yet the answer is empty: a
    // request without a body looks in the cache and does not fetch. The preheat below puts the
    // description there.
    EXPECT_EQ(Post("/episode/show1/4/cover.jpg", ""), "");
    EXPECT_EQ(Post("/episode/preheat", "{\"show_id\":\"show1\",\"number\":4,\"data_host\":\"https://h\"}"),
              "{\"res_code\":0}");
    EXPECT_EQ(Post("/episode/show1/4/cover.jpg", ""), cover.plain);
}

// Create on another loopback address: its own address names it; "localhost" names only 127.0.0.1.
TEST(EvssCreate, AServerOnAnotherLoopbackAddressAnswersThere)
{
    jxq::EmbeddedVideoStreamingServer* server =
        jxq::EmbeddedVideoStreamingServer::Create(nullptr, inet_addr("127.0.0.2"), 0);
    ASSERT_NE(server, nullptr);
    uint16_t port = server->GetPort();
    const uint32_t address = inet_addr("127.0.0.2");
    std::string own = "127.0.0.2:" + std::to_string(port), local = "localhost:" + std::to_string(port);
    // Both requests connect to the same address and port and differ only in the host they name, so
    // the 403 comes from that name alone.
    EXPECT_EQ(evss_test::Request(port, "POST", "/episode/evss_state", "", "", own.c_str(), address).status,
              200);
    EXPECT_EQ(evss_test::Request(port, "POST", "/episode/evss_state", "", "", local.c_str(), address).status,
              403);
    jxq::EmbeddedVideoStreamingServer::Destory(server);
    jxq::EmbeddedVideoStreamingServer::Destory(nullptr);
}
} // namespace
