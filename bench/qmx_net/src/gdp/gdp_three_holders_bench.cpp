// A 32 MiB item moved on loopback from three holders to one node. Ours: four cores as the node runs
// them (their own ticking threads, receive threads per processor) with their gossip layers, each
// holder keeping the item in an in-memory paged store; the holders push its first pieces to the fourth core,
// which pulls the rest from all three in ranges and checks its SHA-256 before handing it over. The peer:
// libtorrent moving the same bytes, a torrent of 256 KiB pieces, from three seeding sessions to a fourth that
// connects to them directly and writes into a temporary folder with its default disk I/O. Every
// session listens on 127.0.0.1 only, with the DHT, local discovery, UPnP and NAT-PMP off. Each
// round is timed from the first push (or the torrent's addition) to the item complete; the table
// compares bytes per second ("bytes_per_s").
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"
#include "tests/qmx_net/src/video_streaming/evss_torrent_world.h"
#include "tests/support/datagram_receivers.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
constexpr uint32_t ITEM_SIZE = 32 << 20, HOLDERS = 3;
constexpr int PIECE = 256 << 10;
constexpr auto ROUND_LIMIT = std::chrono::seconds(60);
using Clock = std::chrono::steady_clock;

// Times the rounds; the rate is over all of them.
class Rounds
{
public:
    explicit Rounds(benchmark::State& state) : _state(state) {}
    ~Rounds()
    {
        if(_seconds > 0)
            _state.counters["bytes_per_s"] = double(_count) * ITEM_SIZE / _seconds;
    }
    void Begin() { _start = Clock::now(); }
    void End()
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - _start).count();
        _state.SetIterationTime(seconds);
        _seconds += seconds, _count++;
    }

private:
    benchmark::State& _state;
    Clock::time_point _start;
    double _seconds = 0;
    uint32_t _count = 0;
};

// Counts the items handed over, letting each go.
class ArrivalSlot : public gdp_test::StoreSlot
{
public:
    bool OnDataAssembled(jxq::GdpDataInMem* block, const jxq::GdpHint&) override
    {
        jxq::GdpDataInMem::Free(block);
        {
            std::lock_guard<std::mutex> hold(_lock);
            _arrived++;
        }
        _changed.notify_all();
        return true;
    }
    bool WaitFor(uint32_t arrivals)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, ROUND_LIMIT, [&] { return _arrived >= arrivals; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    uint32_t _arrived = 0;
};

// A core on its own system seam with a gossip layer whose slot 0 the handler serves. The layer
// answers any source in full: in a node the receiver would be a peer of the holders' swarm, which
// the benchmark does not build, and a source neither in the swarm nor vouched for gets its answers
// through a budget that guards against forged sources (2 MiB/s after an 8 MiB burst by default).
struct GossipNode
{
    jxq::SystemSeam system;
    jxq::NetworkServiceCore core{system.Get()};
    std::unique_ptr<jxq::GossipDataPropagation> gdp;

    explicit GossipNode(jxq::GdpSlotHandler* slot)
    {
        if(!core.Start("bench", 0, {}, jxq::NETSVC_SMB, {}, nullptr, testing_support::BENCH_RECV_BUFFER))
            return;
        jxq::GdpSettings settings;
        settings.unverified_sources.bytes_per_second = settings.unverified_sources.burst = UINT32_MAX;
        gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0, settings);
        gdp->SetOnDataCallback(0, slot);
        gdp->Permissions(0).PeerLimit = ITEM_SIZE;
    }
    ~GossipNode()
    {
        if(gdp)
            gdp->SetOnDataCallback(0, nullptr);
        gdp.reset();
        core.Stop();
    }
    jxq::GossipDataPropagation* Gdp() { return gdp.get(); }
};

void ThreeHolders32MiB_Quorvel(benchmark::State& state)
{
    std::array<gdp_test::StoreSlot, HOLDERS> stores;
    ArrivalSlot arrivals;
    GossipNode receiver(&arrivals);
    std::vector<std::unique_ptr<GossipNode>> holders;
    for(gdp_test::StoreSlot& store : stores)
        holders.push_back(std::make_unique<GossipNode>(&store));
    for(auto& node : holders)
        if(!node->Gdp() || !receiver.Gdp())
            return state.SkipWithError("a core did not start");
    // 127.0.0.1 is refused as a destination of our own; the rest of 127/8 reaches the same sockets.
    const jxq::NetworkAddress to = dht_test::V4("127.0.0.2", uint16_t(receiver.core.GetUdpPort()));
    uint32_t round = 0;
    Rounds timing(state);
    for(auto _ : state)
    {
        // A new item each round: the receiver keeps the keys it has finished.
        const std::string item = gdp_test::Item(ITEM_SIZE, ++round);
        const jxq::HashValue hash = gdp_test::HashOf(item);
        for(gdp_test::StoreSlot& store : stores)
            store.Put(hash, item);
        timing.Begin();
        for(auto& node : holders)
            node->Gdp()->Send(reinterpret_cast<const uint8_t*>(item.data()), ITEM_SIZE, hash, {0}, to);
        if(!arrivals.WaitFor(round))
            return state.SkipWithError("the item did not arrive");
        timing.End();
        for(auto& node : holders)
            node->Gdp()->RemoveHotData(hash);
    }
}

// A session on 127.0.0.1 with its port once it listens (0 when it did not within 10 s).
struct LoopbackSession
{
    lt::session session;
    uint16_t port = 0;

    LoopbackSession() : session(Params())
    {
        for(auto until = Clock::now() + std::chrono::seconds(10); !port && Clock::now() < until;)
        {
            session.wait_for_alert(std::chrono::milliseconds(100));
            std::vector<lt::alert*> alerts;
            session.pop_alerts(&alerts);
            for(lt::alert* alert : alerts)
                if(auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(alert);
                   listening && listening->socket_type == lt::socket_type_t::tcp)
                    port = uint16_t(listening->port);
        }
    }
    static lt::session_params Params()
    {
        lt::settings_pack pack;
        evss_test::LoopbackOnly(pack);
        pack.set_int(lt::settings_pack::alert_mask,
                     int(lt::alert_category::status | lt::alert_category::error));
        return lt::session_params(std::move(pack));
    }
    // Until the torrent's first finished alert, at most the round's limit.
    bool WaitFinished()
    {
        for(auto until = Clock::now() + ROUND_LIMIT; Clock::now() < until;)
        {
            session.wait_for_alert(std::chrono::seconds(1));
            std::vector<lt::alert*> alerts;
            session.pop_alerts(&alerts);
            for(lt::alert* alert : alerts)
                if(lt::alert_cast<lt::torrent_finished_alert>(alert))
                    return true;
        }
        return false;
    }
};

// The item's torrent, seeded by three sessions from one folder.
struct SeededItem
{
    testing_support::TempFolder folder;
    std::shared_ptr<lt::torrent_info> torrent;
    std::array<LoopbackSession, HOLDERS> seeders;

    SeededItem()
    {
        folder.Put("item.bin", gdp_test::Item(ITEM_SIZE, 1));
        lt::file_storage files;
        files.add_file("item.bin", ITEM_SIZE);
        lt::create_torrent made(files, PIECE, lt::create_torrent::v1_only);
        lt::set_piece_hashes(made, folder.path);
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), made.generate());
        torrent = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
        for(LoopbackSession& seeder : seeders)
        {
            lt::add_torrent_params params;
            params.ti = torrent;
            params.save_path = folder.path;
            params.flags |= lt::torrent_flags::seed_mode;
            seeder.session.add_torrent(std::move(params));
        }
    }
    bool Listening() const
    {
        return std::all_of(seeders.begin(), seeders.end(),
                           [](const LoopbackSession& s) { return s.port != 0; });
    }
};

void ThreeHolders32MiB_Libtorrent(benchmark::State& state)
{
    SeededItem seeded;
    if(!seeded.Listening())
        return state.SkipWithError("a seeder did not listen");
    Rounds timing(state);
    for(auto _ : state)
    {
        testing_support::TempFolder save;
        LoopbackSession downloader;
        lt::add_torrent_params params;
        params.ti = seeded.torrent;
        params.save_path = save.path;
        timing.Begin();
        lt::torrent_handle handle = downloader.session.add_torrent(std::move(params));
        for(const LoopbackSession& seeder : seeded.seeders)
            handle.connect_peer({lt::make_address_v4("127.0.0.1"), seeder.port});
        if(!downloader.WaitFinished())
            return state.SkipWithError("the torrent did not finish");
        timing.End();
    }
}

void ThreeRounds(benchmark::internal::Benchmark* b)
{
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(ThreeHolders32MiB_Quorvel)->Apply(ThreeRounds);
BENCHMARK(ThreeHolders32MiB_Libtorrent)->Apply(ThreeRounds);
