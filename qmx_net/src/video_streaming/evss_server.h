#pragma once
// jxq::EmbeddedVideoStreamingServer: the local HTTP server through which the page's player plays
// an episode. Below "/episode" it answers the commands that prepare, start and stop an episode
// and keep small values for the pages, the show's episode list, and the files of the episode
// that plays: its video in byte ranges (through the current quality's download strategy), cover,
// description, subtitles, qualities and state.
//
// Web pages: a request must name the server's own address and port as its Host ("localhost"
// too on 127.0.0.1), and one that carries an Origin is served only for the origins given to
// AddAllowedOrigin; others are answered 403 and run nothing. Allowed answers name the origin.
//
// Threads: requests run on the HTTP server's 4 request threads, several at a time; the playback
// fields are read under a shared lock and changed under an exclusive one; each cache has a lock
// of its own, never held while the playback lock is taken. Init, Term and the destructor are for
// the owner, one at a time.
// On failure: Init answers false when it can listen neither on the port nor on any free port.
// Bad paths and unknown commands or files are answered 400; files of another episode, a missing
// quality, subtitle or description 404; commands answer their "res_code".
#include "Nubo/core/inet/http_endpoint.h"
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/inet/tiny_httpd.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"
#include "qmx_net/src/video_streaming/evss_kv_cache.h"
#include "qmx_net/src/video_streaming/evss_rates.h"
#include "qmx_net/src/video_streaming/evss_strategy.h"
#include "qmx_net/src/video_streaming/evss_video_info.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace rt
{
class JsonObject;
}

namespace jxq
{
class EvssManager;
class NetFileX;
class NetworkServiceCore;

class EmbeddedVideoStreamingServer : public inet::HttpHandler<EmbeddedVideoStreamingServer>
{
public:
    static constexpr uint64_t CACHE_MAX_AGE = 86400; // seconds
    static constexpr uint64_t CACHE_CAPACITY = 30;
    static constexpr int REQUEST_THREADS = 4;

    // A server on 127.0.0.1 (or the given IPv4 address, in network order) for the core, listening;
    // null when it cannot listen.
    static EmbeddedVideoStreamingServer* Create(NetworkServiceCore* core, int port);
    static EmbeddedVideoStreamingServer* Create(NetworkServiceCore* core, uint32_t address, int port);
    static void Destory(EmbeddedVideoStreamingServer* server);

    // core may be null (no file exchange, the machine's clock); the process's manager unless
    // another is given; the factory makes the multi-source and BitTorrent strategies (the real
    // ones unless another is given). Both must outlive the server.
    explicit EmbeddedVideoStreamingServer(NetworkServiceCore* core, EvssManager* manager = nullptr,
                                          EvssStrategyFactory* strategies = nullptr);
    virtual ~EmbeddedVideoStreamingServer();
    EmbeddedVideoStreamingServer(const EmbeddedVideoStreamingServer&) = delete;
    EmbeddedVideoStreamingServer& operator=(const EmbeddedVideoStreamingServer&) = delete;

    // Port 0: the "evss_port" option, else any free port.
    bool Init(int port);
    bool Init(uint32_t address, int port);
    void Term();
    // Lets pages of the origin (such as "https://app.example") use the server.
    bool AddAllowedOrigin(const std::string& origin);
    // How texts are fetched from the data host: true with the body, false on any failure. The
    // HTTPS client by default; set before Init.
    using HostFetch = std::function<bool(const std::string& url, std::string& out)>;
    void SetHostFetch(HostFetch fetch) { _host_fetch = std::move(fetch); }
    // Another maker of the multi-source and BitTorrent strategies, which must outlive the server;
    // set before an episode starts.
    void SetStrategyFactory(EvssStrategyFactory* factory) { _strategies_factory = factory; }

    bool OnRequest(inet::HttpResponse& response);
    void OnTick() { _UpdateStatistics(); }

    NetworkServiceCore* GetCore() const { return _core; }
    uint16_t GetPort() const { return uint16_t(_httpd.GetBindedPort()); }
    NetworkClock& GetClock() const { return _clock; }
    EvssManager& GetManager() const { return _manager; }
    EvssSendRate& GetSendRate() { return _stats; }
    void _UpdateStatistics();

    // Playback.
    bool _VideoStart(const std::string& episode_url, const std::string& show_id, int32_t number,
                     const std::string& description, const std::string& style, const std::string& suggested,
                     std::string& answer);
    void _VideoStop();
    bool _IsCurrentEpisode(const std::string& show_id, int32_t number);
    // The caller holds the playback lock.
    void _StartResponseInfo(std::string& answer);
    bool _CreatStrategy(const std::string& quality, uint8_t flags);
    int _GetEpisodeListData(const rt::JsonObject& body, const std::string& list_url,
                            const std::string& show_id, std::string& out);
    int _GetEpisodeData(const rt::JsonObject& body, const std::string& episode_url,
                        const std::string& show_id, std::string& out);
    std::string _OnState();

    // Lookups for the strategies, under the shared playback lock; false for a quality not held,
    // an offset past the end or an index past the last chunk.
    bool GetChunkInfoWithOffset(uint64_t offset, const std::string& quality, EvssChunk& chunk);
    // Up to count chunks from first on, appended; answers how many.
    uint32_t GetChunkInfoWithIndex(uint64_t first, uint32_t count, const std::string& quality,
                                   std::vector<EvssChunk>& chunks);
    bool GetChunkBaseInfo(const std::string& quality, EvssChunkLayout& layout);
    // The quality's file URLs (replacing urls) and the video's size.
    bool GetChunkFileURLs(const std::string& quality, std::vector<std::string>& urls, uint64_t& total_size);
    // The quality's torrent and chunk layout; trackers are appended, the piece size is left as it
    // is when the quality names no multiple.
    bool GetBitTorrentChunkInfo(const std::string& quality, BTDownloadInfo& info);
    // Per mille; -1 for a quality not held or an index outside the chunks.
    int64_t ChunkStateWithIndex(const std::string& quality, int64_t index);

private:
    using PlaybackHolder = os::ReadWriteMutex::Holder<true>;
    using SharedPlaybackHolder = os::ReadWriteMutex::Holder<false>;

    NetworkServiceCore* const _core;
    std::unique_ptr<SystemClock> _own_clock; // without a core
    NetworkClock& _clock;
    EvssManager& _manager;
    std::unique_ptr<EvssStrategyFactory> _own_strategies; // when none was given
    EvssStrategyFactory* _strategies_factory;
    HostFetch _host_fetch;
    inet::TinyHttpd _httpd;
    bool _on_loopback = false; // listening on 127.0.0.1, where "localhost" names the server

    os::CriticalSection _ShowListLock;
    EvssKVCache _ShowListCache;
    os::CriticalSection _EpisodeLock;
    EvssKVCache _EpisodeCache;

    os::ReadWriteMutex _PlaybackLock;
    std::string _ShowId;
    int32_t _EpisodeNum = -1;
    uint64_t _Duration = 0;
    std::string _EpisodeBaseUrl;
    std::string _EpisodeData;
    std::string _CurQuality;
    std::map<std::string, std::string> _SrtSubtitles;
    std::map<std::string, std::string> _VttSubtitles;
    std::map<std::string, VideoInfo> _VideoInfos;
    std::map<std::string, std::shared_ptr<StreamingDownloadStrategy>> _Strategies;
    EvssSendRate _stats;

    NetFileX* _Nfx() const;
    // The host's text at url; an empty answer counts as a failure.
    bool _FetchFromHost(const std::string& url, std::string& out);
    bool _AdmitsHost(inet::HttpResponse& response) const;
    void _Route(inet::HttpResponse& response, const std::string& path, bool& served);
    // Commands.
    void _Command(inet::HttpResponse& response, const std::string& command, const rt::JsonObject& body);
    void _OnEvssState(inet::HttpResponse& response);
    void _OnPreheat(inet::HttpResponse& response, const rt::JsonObject& body);
    void _OnStart(inet::HttpResponse& response, const rt::JsonObject& body);
    void _OnStop(inet::HttpResponse& response, const rt::JsonObject& body);
    void _OnSet(inet::HttpResponse& response, const rt::JsonObject& body);
    void _OnGet(inet::HttpResponse& response, const rt::JsonObject& body);
    void _OnEpisodeList(inet::HttpResponse& response, const std::string& show_id, const rt::JsonObject& body);
    // Episode files; false when the strategy served nothing.
    bool _OnEpisodeFile(inet::HttpResponse& response, const std::string& show_id, const std::string& episode,
                        const std::string& file, const rt::JsonObject& body);
    void _OnCover(inet::HttpResponse& response, const std::string& show_id, const std::string& episode,
                  const rt::JsonObject& body);
    bool _OnVideo(inet::HttpResponse& response);
    void _OnInfo(inet::HttpResponse& response, const std::string& file);
    void _OnSubtitle(inet::HttpResponse& response, const std::string& file);
    void _OnSwitch(inet::HttpResponse& response);
    void _OnChunksStatus(inet::HttpResponse& response);
    // Registers a file with the file exchange under the swarm of the show; false when the
    // texts do not decode.
    bool _RegisterFile(const std::string& show_id, const std::string& k, const std::string& h, uint64_t size,
                       const std::string& url);
    // The stored file's first size bytes; false when it is not stored yet (it is then fetched).
    bool _ReadFile(const std::string& k, uint64_t size, std::string& out);
    void _StopLocked(std::vector<std::shared_ptr<StreamingDownloadStrategy>>& released);
    bool _StartLocked(const std::string& episode_url, const std::string& show_id, int32_t number,
                      const std::string& description, const std::string& style, const std::string& suggested,
                      std::string& answer, std::shared_ptr<StreamingDownloadStrategy>& started);
    bool _AddQuality(const std::string& name, const rt::String_Ref& object, std::string& qualities);
    const VideoInfo* _Quality(const std::string& quality) const;
};

// Answers in JSON and text, as the player reads them.
void EvssSendJson(inet::HttpResponse& response, const std::string& answer);
// {"res_code":code}
void EvssSendCode(inet::HttpResponse& response, int code);
void EvssSendText(inet::HttpResponse& response, const std::string& text);
} // namespace jxq
