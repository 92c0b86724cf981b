// The video server's BitTorrent work.
//
// BTDownload: a 200 MiB torrent of 256 KiB pieces, fetched in 1 MiB chunks one after another by
// the BitTorrent downloader into memory (each chunk handed over whole, the next one then asked
// for), against a libtorrent session with its default disk I/O downloading the whole torrent into
// a temporary folder. Both fetch from the same seeder: this program run again as a child process
// (BTSeederChild), so the seeder's memory stays out of the figures, on 127.0.0.1 and named by a
// tracker of the benchmark once it has checked its files. Counters: "bytes_per_s", and
// "peak_rss_mib", the highest resident size during the download above the size with the session
// idle, before the download.
//
// BTSeal: the strategy's SetFinishedChunk on a 1 MiB chunk (SHA-256 of the bytes, AES-256-ECB of
// the padded bytes, SHA-256 of those, and the file exchange's store on RocksDB), against raw
// SHA-256, EVP AES-256-ECB, SHA-256 and the same store's save of the same bytes. The stored chunk
// is deleted between iterations, outside the timing.
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_bt_downloader.h"
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/src/nfx/nfx_rocks_factory.h"
#include "tests/qmx_net/src/video_streaming/evss_asked_cloud.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"
#include "tests/qmx_net/src/video_streaming/evss_quiet_strategies.h"
#include "tests/qmx_net/src/video_streaming/evss_torrent_world.h"
#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libtorrent/load_torrent.hpp>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace
{
constexpr int PIECE = 256 << 10;
constexpr uint64_t VIDEO_SIZE = 200ull << 20, CHUNK = 1 << 20, CHUNKS = VIDEO_SIZE / CHUNK;
constexpr const char *SEEDER_TORRENT = "QUORVEL_BENCH_SEED_TORRENT",
                     *SEEDER_FOLDER = "QUORVEL_BENCH_SEED_FOLDER";

// The video's byte at an offset: cheap to write 200 MiB of and to check.
char VideoByte(uint64_t at) { return char((at * 2654435761u) >> 24); }

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
int64_t StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + field.size());
    return -1;
}

// The resident size now, and the peak from now on starts from it.
int64_t ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKb("VmRSS:");
}

// The torrent's files, the .torrent, and the seeding child the tracker names.
struct SeededVideo
{
    evss_test::TorrentTracker tracker;
    testing_support::TempFolder folder;
    std::string torrent_path, info;
    std::unique_ptr<testing_support::ChildProcess> seeder;
    std::string problem;

    SeededVideo()
    {
        {
            std::filesystem::create_directories(folder / "episode");
            std::ofstream video(folder / "episode/video.mp4", std::ios::binary);
            std::string block(CHUNK, '\0');
            for(uint64_t at = 0; at < VIDEO_SIZE; at += CHUNK)
            {
                for(uint64_t i = 0; i < CHUNK; i++)
                    block[i] = VideoByte(at + i);
                video.write(block.data(), std::streamsize(block.size()));
            }
        }
        lt::file_storage files;
        files.add_file("episode/video.mp4", int64_t(VIDEO_SIZE));
        lt::create_torrent made(files, PIECE, lt::create_torrent::v1_only);
        made.add_tracker(tracker.Url());
        lt::set_piece_hashes(made, folder.path);
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), made.generate());
        torrent_path = folder.Put("video.torrent", std::string(bytes.begin(), bytes.end()));
        lt::torrent_info parsed(bytes, lt::from_span);
        lt::span<const char> section = parsed.info_section();
        info.resize(os::Base64EncodeLength(uint64_t(section.size())));
        os::Base64Encode(info.data(), section.data(), uint64_t(section.size()));

        setenv(SEEDER_TORRENT, torrent_path.c_str(), 1);
        setenv(SEEDER_FOLDER, folder.path.c_str(), 1);
        seeder = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{"/proc/self/exe", "--benchmark_filter=^BTSeederChild/"});
        unsetenv(SEEDER_TORRENT);
        unsetenv(SEEDER_FOLDER);
        tracker.seeder_port = uint16_t(seeder->NumberAfter("SEEDER_PORT "));
        if(!tracker.seeder_port)
            problem = "the seeder did not start: " + seeder->ReadUntil("\n", 1000);
    }

    jxq::BTDownloadInfo Info() const
    {
        jxq::BTDownloadInfo out;
        out.trackers = {tracker.Url()};
        out.info = info;
        out.piece_size = PIECE;
        out.first_chunk_size = out.chunk_size = CHUNK;
        out.total_size = VIDEO_SIZE;
        out.chunk_count = CHUNKS;
        out.duration = 1000;
        return out;
    }
};

SeededVideo& Seeded()
{
    static SeededVideo seeded;
    return seeded;
}

// The child: seeds the torrent until it is ended, and prints its port.
void BTSeederChild(benchmark::State& state)
{
    lt::settings_pack pack;
    evss_test::LoopbackOnly(pack);
    pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::status | lt::alert_category::error));
    lt::session seeder{lt::session_params(std::move(pack))};
    lt::add_torrent_params params = lt::load_torrent_file(std::getenv(SEEDER_TORRENT));
    params.save_path = std::getenv(SEEDER_FOLDER);
    // Checked in full before it is named: in seed mode each piece would be checked when first
    // asked for, a cost only the first downloader of the run would pay.
    seeder.async_add_torrent(std::move(params));
    int port = 0;
    bool checked = false;
    for(auto _ : state)
        for(;;)
        {
            seeder.wait_for_alert(std::chrono::seconds(10));
            std::vector<lt::alert*> alerts;
            seeder.pop_alerts(&alerts);
            bool was_ready = port && checked;
            for(lt::alert* alert : alerts)
            {
                if(auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(alert);
                   listening && listening->socket_type == lt::socket_type_t::tcp)
                    port = listening->port;
                checked |= lt::alert_cast<lt::torrent_checked_alert>(alert) != nullptr;
            }
            if(!was_ready && port && checked)
            {
                std::string line = "SEEDER_PORT " + std::to_string(port) + "\n";
                if(write(STDOUT_FILENO, line.data(), line.size()) < 0)
                    return;
            }
        }
}

[[maybe_unused]] const bool seeder_registered =
    std::getenv(SEEDER_TORRENT) &&
    benchmark::RegisterBenchmark("BTSeederChild", BTSeederChild)->Iterations(1);

// Hands each chunk over whole and names the next, until the last.
struct NextChunkSink : jxq::StreamingDownloadStrategy
{
    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t handed = 0;
    bool wrong = false;

    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    bool SetFinishedChunk(uint8_t, uint64_t chunk, std::vector<uint8_t>& data, int64_t& next_chunk) override
    {
        bool right = data.size() == CHUNK && char(data[0]) == VideoByte(chunk * CHUNK) &&
                     char(data[CHUNK - 1]) == VideoByte(chunk * CHUNK + CHUNK - 1);
        next_chunk = chunk + 1 < CHUNKS ? int64_t(chunk + 1) : -1;
        std::lock_guard<std::mutex> hold(lock);
        wrong |= !right || chunk != handed;
        handed++;
        changed.notify_all();
        return true;
    }
    bool WaitForAll()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(600), [&] { return handed == CHUNKS; }) && !wrong;
    }
};

void Report(benchmark::State& state, double seconds, int64_t idle_kb)
{
    state.SetIterationTime(seconds);
    state.counters["bytes_per_s"] = double(VIDEO_SIZE) / seconds;
    state.counters["peak_rss_mib"] = double(StatusKb("VmHWM:") - idle_kb) / 1024;
}

void BTDownload_Quorvel(benchmark::State& state)
{
    SeededVideo& seeded = Seeded();
    if(!seeded.problem.empty())
        return state.SkipWithError(seeded.problem.c_str());
    jxq::SystemClock clock;
    jxq::EvssManager manager{clock};
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager};
    for(auto _ : state)
    {
        NextChunkSink sink{server, "HD"};
        testing_support::TempFolder save;
        jxq::BTDownloader downloader(sink, seeded.Info(), evss_test::LoopbackSeam(save.path));
        if(!downloader.Init())
            return state.SkipWithError("Init failed");
        const int64_t idle = ResetPeak();
        auto start = std::chrono::steady_clock::now();
        int64_t previous = -1;
        if(!downloader.AssignChunk(0, previous) || !sink.WaitForAll())
            return state.SkipWithError("the chunks did not all come whole and in order");
        Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), idle);
        downloader.Term();
    }
}

void BTDownload_LibtorrentDefaultDisk(benchmark::State& state)
{
    SeededVideo& seeded = Seeded();
    if(!seeded.problem.empty())
        return state.SkipWithError(seeded.problem.c_str());
    for(auto _ : state)
    {
        testing_support::TempFolder save;
        lt::settings_pack pack;
        evss_test::LoopbackOnly(pack);
        pack.set_int(lt::settings_pack::alert_mask,
                     int(lt::alert_category::status | lt::alert_category::error));
        lt::session session{lt::session_params(std::move(pack))};
        const int64_t idle = ResetPeak();
        auto start = std::chrono::steady_clock::now();
        lt::add_torrent_params params = lt::load_torrent_file(seeded.torrent_path);
        params.save_path = save.path;
        session.async_add_torrent(std::move(params));
        bool finished = false;
        for(auto until = start + std::chrono::seconds(600);
            !finished && std::chrono::steady_clock::now() < until;)
        {
            session.wait_for_alert(std::chrono::seconds(1));
            std::vector<lt::alert*> alerts;
            session.pop_alerts(&alerts);
            for(lt::alert* alert : alerts)
                finished |= lt::alert_cast<lt::torrent_finished_alert>(alert) != nullptr;
        }
        if(!finished)
            return state.SkipWithError("the torrent did not finish");
        Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), idle);
    }
}

// The seal's fixture: a core whose file exchange is on RocksDB, playing an episode of one 1 MiB
// chunk under a strategy that fetches nothing.
struct SealWorld
{
    evss_test::ChunkedVideo video{testing_support::RandomBytes(CHUNK, 40), CHUNK, CHUNK};
    jxq::SystemSeam system;
    jxq::NetworkServiceCore core{system.Get()};
    nfx_test::RocksNfxFactory rocks;
    evss_test::AskedCloud cloud;
    evss_test::QuietStrategies factory;
    jxq::itfc::KVStore* store = nullptr; // the exchange's family
    std::unique_ptr<jxq::BTChunkStrategy> strategy;

    SealWorld()
    {
        if(!core.Start("evss", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP) || !core.GetNetFileX()->Init(&rocks))
            return;
        core.GetGossipData()->SetCloudClient(&cloud);
        store = rocks.CreateNfxStorage();
        jxq::EmbeddedVideoStreamingServer* server = core.GetVideoServer();
        server->SetStrategyFactory(&factory);
        std::string answer;
        if(server->Init(0) &&
           server->_VideoStart("https://host/s/1/", "s", 1, video.Description("s", 1), "", "", answer))
            strategy = std::make_unique<jxq::BTChunkStrategy>(
                *server, "HD",
                [](auto&, auto&, auto&) { return std::vector<std::shared_ptr<jxq::Downloader>>{}; });
    }
    ~SealWorld()
    {
        strategy.reset();
        if(store)
            store->Release();
        core.GetGossipData()->SetCloudClient(nullptr);
        core.Stop();
    }
    const nfx_test::File& Chunk() const { return video.chunks[0]; }
    jxq::itfc::KVStoreKey Key() const { return jxq::itfc::KVStoreKey::Of(Chunk().hash); }
};

SealWorld& Seal()
{
    static SealWorld world;
    return world;
}

void BTSeal_Quorvel(benchmark::State& state)
{
    SealWorld& world = Seal();
    if(!world.strategy)
        return state.SkipWithError("the episode did not start");
    const std::vector<uint8_t> plain(world.video.plain.begin(), world.video.plain.end());
    for(auto _ : state)
    {
        state.PauseTiming();
        world.store->DeleteAllPages(world.Key());
        std::vector<uint8_t> data = plain;
        state.ResumeTiming();
        int64_t next = 0;
        if(!world.strategy->SetFinishedChunk(jxq::EVSS_BT_DOWNLOADER, 0, data, next))
            return state.SkipWithError("the chunk was refused");
    }
    if(!world.store->Has(world.Key()))
        state.SkipWithError("the chunk was not stored");
    state.SetBytesProcessed(int64_t(state.iterations() * CHUNK));
}

void BTSeal_RawShaEvpStore(benchmark::State& state)
{
    SealWorld& world = Seal();
    if(!world.strategy)
        return state.SkipWithError("the episode did not start");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const std::string& plain = world.video.plain;
    for(auto _ : state)
    {
        state.PauseTiming();
        world.store->DeleteAllPages(world.Key());
        std::vector<uint8_t> data(plain.begin(), plain.end());
        state.ResumeTiming();
        unsigned char h[SHA256_DIGEST_LENGTH], k[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), data.size(), h);
        // The chunk is a whole number of blocks: no padding.
        std::vector<char> sealed(data.begin(), data.end());
        auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
        int written = 0;
        EVP_CipherInit_ex2(ctx, cipher, h, nullptr, 1, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        if(EVP_CipherUpdate(ctx, bytes, &written, bytes, int(sealed.size())) != 1 ||
           written != int(sealed.size()))
            return state.SkipWithError("cipher failed");
        SHA256(bytes, sealed.size(), k);
        if(std::memcmp(k, world.Chunk().hash.Bytes, sizeof(k)) != 0)
            return state.SkipWithError("other bytes than the chunk's");
        world.store->SaveAllPages(world.Key(), jxq::itfc::KVStoreKey(sealed.data(), uint32_t(sealed.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * CHUNK));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void Once(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(BTDownload_Quorvel)->Apply(Once);
BENCHMARK(BTDownload_LibtorrentDefaultDisk)->Apply(Once);
BENCHMARK(BTSeal_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BTSeal_RawShaEvpStore)->Unit(benchmark::kMicrosecond);
