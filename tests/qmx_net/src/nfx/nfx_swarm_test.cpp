// The file exchange among five cores of one swarm on the fabric, every link losing 5 % of its
// datagrams. Node 0 runs the service; nodes 1 to 4 hold the enciphered file in slot 2 and serve
// it. A file comes only by a download task that the cloud made: peers alone are declined, and a
// push nobody asked for leaves no task behind. With the cloud's task, its scrambled first and last
// pieces and the peers' pieces make the file byte for byte.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/gdp/cloud_blob_service.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"
#include "tests/qmx_net/src/nfx/nfx_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace
{
constexpr uint32_t N = 5;
using nfx_test::File;

struct NfxSwarm
{
    dht_test::SwarmFabric s;
    std::array<gdp_test::StoreSlot, N> peers; // slot 2 of nodes 1 to 4
    std::vector<uint32_t> ids;
    nfx_test::Cloud cloud;
    jxq::itfc::StorageFactory* memory = jxq::AllocateMemoryStorageFactory();

    explicit NfxSwarm(uint64_t seed) : s(seed, "NfxSwarm", N, jxq::NETSVC_GDP)
    {
        for(uint32_t i = 0; i < N; i++)
        {
            if(i > 0)
            {
                Gdp(i).SetOnDataCallback(2, &peers[i]);
                Gdp(i).Permissions(2).PeerLimit = 0x2000000;
            }
            ids.push_back(Gdp(i).Join(s.swarm, 8, "nfx"));
        }
        EXPECT_TRUE(Nfx().Init(memory));
        Gdp(0).SetCloudClient(&cloud);
        s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120);
        for(const auto& a : s.f.nodes)
            for(const auto& b : s.f.nodes)
                if(a.host != b.host)
                    s.f.net.Link(*a.host, *b.host).loss = 0.05;
    }
    ~NfxSwarm()
    {
        for(uint32_t i = 1; i < N; i++)
            Gdp(i).SetOnDataCallback(2, nullptr);
        Gdp(0).SetCloudClient(nullptr);
        for(auto& node : s.f.nodes)
            node.core->Stop();
        memory->Release();
    }
    jxq::GossipDataPropagation& Gdp(uint32_t i) { return *s.f.nodes[i].core->GetGossipData(); }
    jxq::NetFileX& Nfx() { return *s.f.nodes[0].core->GetNetFileX(); }
    File Shared(uint32_t size, uint32_t seed)
    {
        File f = nfx_test::MakeFile(size, seed);
        f.swarm = s.swarm;
        Nfx().SetNetFileInfo(f.Info());
        return f;
    }
    template <typename DONE> bool RunUntil(DONE&& done, uint32_t max_ms)
    {
        for(uint32_t t = 0; t < max_ms && !done(); t += 100)
            s.f.net.Run(100);
        return done();
    }
    std::string Read(const File& f)
    {
        rt::String out;
        return Nfx().Get(f.hash, out) > 0 ? std::string(out.Begin(), out.GetLength()) : std::string();
    }
};

TEST(NfxSwarmTest, AFileComesFromTheCloudsTaskWithPeersFillingItButNotFromPeersAlone)
{
    NfxSwarm w(40);
    std::string out(4096, '\0');

    // The cloud fetch failed: the peers' pieces are declined, nothing is stored.
    const File alone = w.Shared(300000, 41);
    for(uint32_t i = 1; i < N; i++)
        w.peers[i].Put(alone.hash, alone.stored);
    EXPECT_EQ(w.Nfx().Download(alone.hash, 0, 4096, out.data()), 0);
    w.s.f.net.Run(10000);
    EXPECT_GT(w.peers[1].requested + w.peers[2].requested + w.peers[3].requested + w.peers[4].requested, 0u)
        << "peers answered";
    EXPECT_EQ(w.Nfx().Download(alone.hash, 0, 4096, out.data()), 0);
    EXPECT_EQ(w.Gdp(0).Counters().slot2_peer_bytes.load(), 0u);

    // The cloud announces the file and sends its first two and its last piece, scrambled; the
    // peers fill the rest.
    const File f = w.Shared(600000, 42);
    for(uint32_t i = 1; i < N; i++)
        w.peers[i].Put(f.hash, f.stored);
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 4096, out.data()), 0);
    const uint32_t total = uint32_t(f.stored.size()), last = (total - 1) / 1024 * 1024;
    ASSERT_TRUE(
        w.Gdp(0)._Add_Cloud_DownloadTask(f.hash, jxq::NFX_HINT, jxq::NetFileX::NFX_REQUEST_OPTIONS, total));
    const std::string copy = nfx_test::CloudCopy(f.stored);
    const auto* bytes = reinterpret_cast<const uint8_t*>(copy.data());
    ASSERT_TRUE(w.Gdp(0)._OnRecv_Cloud_DataContent(f.hash, jxq::NFX_HINT, bytes, 2048, 0));
    ASSERT_TRUE(w.Gdp(0)._OnRecv_Cloud_DataContent(f.hash, jxq::NFX_HINT, bytes + last, total - last, last));
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 4096, out.data()), 2048) << "read while being assembled";
    ASSERT_TRUE(w.RunUntil([&] { return !w.Read(f).empty(); }, 60000)) << w.Nfx().State(f.hash);
    EXPECT_TRUE(w.Read(f) == f.plain);
    EXPECT_EQ(w.Nfx().State(f.hash), 1000);
    EXPECT_EQ(w.Gdp(0).Counters().cloud_bytes.load(), 2048u + (total - last));
    EXPECT_GE(w.Gdp(0).Counters().slot2_peer_bytes.load(), total - 3072u);
}

TEST(NfxSwarmTest, APeersUnrequestedPushIsDeclinedAndItsTaskDeleted)
{
    NfxSwarm w(43);
    const File f = w.Shared(100000, 44);
    w.Gdp(1).Broadcast(w.ids[1], reinterpret_cast<const uint8_t*>(f.stored.data()), uint32_t(f.stored.size()),
                       f.hash, jxq::NFX_HINT, false, 1000);
    w.s.f.net.Run(1000);
    EXPECT_FALSE(w.Gdp(0).DownloadTaskExist(f.hash, jxq::NFX_HINT));
    EXPECT_EQ(w.Nfx().State(f.hash), -1);
    EXPECT_EQ(w.Gdp(0).Counters().slot2_peer_bytes.load(), 0u);
    EXPECT_GT(w.Gdp(0).Counters().received_packets.load(), 0u) << "the push arrived";
}

// A small file comes whole in one datagram from a peer: declined, and asked for again, every
// probe, until it is cancelled.
TEST(NfxSwarmTest, ASmallFileDeliveredWholeByPeersIsDeclinedAndProbedForUntilCancelled)
{
    NfxSwarm w(45);
    const File f = w.Shared(1000, 46);
    for(uint32_t i = 1; i < N; i++)
        w.peers[i].Put(f.hash, f.stored);
    std::string out(1024, '\0');
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 1024, out.data()), 0);
    // Each whole delivery declined counts as a rejected transfer.
    const auto served = [&] { return w.Gdp(0).Counters().tasks_rejected.load(); };
    w.s.f.net.Run(4000);
    const uint64_t first = served();
    EXPECT_GT(first, 0u);
    w.s.f.net.Run(7000);
    EXPECT_GT(served(), first) << "probed again";
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 1024, out.data()), 0) << "never stored";
    EXPECT_TRUE(w.Nfx().Cancel(f.hash));
    w.s.f.net.Run(1000);
    const uint64_t cancelled = served();
    w.s.f.net.Run(7000);
    EXPECT_EQ(served(), cancelled) << "no probe after Cancel";
}

// The cloud client against the stand-in blob service, on the swarm's clock: the file service's
// read asks for the file by its URL, the service sends its copy with the first and last pieces
// scrambled, and the peers' probed pieces land in the same task as they come; the file reads back
// byte for byte, the scrambled ends set right.
TEST(NfxSwarmTest, AFileFromTheCloudServiceWithPeersInTheSameTask)
{
    NfxSwarm w(47);
    gdp_test::CloudBlobService service;
    jxq::CloudClientSettings settings;
    settings.stepped_timer = true;
    jxq::CloudClient client(w.Gdp(0), *w.s.f.nodes[0].core->GetSeam().clock, settings);
    ASSERT_TRUE(client.SetConfig(service.Config({"localhost"})));
    ASSERT_TRUE(client.Init(w.memory));
    ASSERT_TRUE(client.Start());
    w.Gdp(0).SetCloudClient(&client);

    File f = nfx_test::MakeFile(400000, 48);
    f.swarm = w.s.swarm;
    const std::string path = "/files/" + jxq::CloudHex(f.hash);
    service.PutBlob(path, nfx_test::CloudCopy(f.stored));
    w.Nfx().SetNetFileInfo(f.Info(service.Url("localhost", path)));
    for(uint32_t i = 1; i < N; i++)
        w.peers[i].Put(f.hash, f.stored);

    std::string out(4096, '\0');
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 4096, out.data()), 0);
    const auto stored = [&] { return !w.Read(f).empty(); };
    // Each pass's requests end before the swarm's clock moves on, however slow the machine.
    for(uint32_t t = 0; t < 60000 && !stored(); t += 100)
    {
        w.s.f.net.Run(100);
        client.RunPass();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(client.Inspect().in_flight > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    ASSERT_TRUE(stored());
    EXPECT_TRUE(w.Read(f) == f.plain);
    // The service and the peers race for the pieces on two threads: each share varies.
    EXPECT_GE(service.Requests(path).size(), 1u);
    EXPECT_GT(w.Gdp(0).Counters().cloud_bytes.load(), 0u);
    EXPECT_EQ(w.Nfx().Download(f.hash, 0, 4096, out.data()), 4096);
    EXPECT_TRUE(out == f.plain.substr(0, 4096));

    w.Gdp(0).SetCloudClient(nullptr);
    client.Stop();
    client.Term();
}
} // namespace
