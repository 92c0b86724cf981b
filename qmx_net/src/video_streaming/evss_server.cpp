/*
 * Starts and stops the local HTTP listener and routes its requests. Init falls back to any free
 * port and registers the server with its manager once it listens; Term undoes both and ends
 * playback. A request first passes the Host check, then its path below the endpoint is split into
 * segments whose number picks a command, the episode list or an episode file. Only the episode
 * file branch can make OnRequest answer false.
 */
#include "qmx_net/src/video_streaming/evss_server.h"

#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/rt/json_reader.h"
#include "Nubo/core/rt/string_split.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_host_rule.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_source_strategies.h"
#include "simple/logger.h"

#include <arpa/inet.h>
#include <cstdlib>

namespace jxq
{
namespace
{
constexpr char ENDPOINT[] = "/episode";
constexpr rt::CharacterSet SLASH("/");

// The fallback clock is stored in own, so the returned reference is good only as long as own keeps
// it.
NetworkClock& ClockOf(NetworkServiceCore* core, std::unique_ptr<SystemClock>& own)
{
    if(core && core->GetSeam().clock)
        return *core->GetSeam().clock;
    own = std::make_unique<SystemClock>();
    return *own;
}
} // namespace

// Members are initialised in the order of their declaration, so _own_clock must stay declared
// before _clock, as ClockOf fills it, and _own_strategies before _strategies_factory, which may
// point into it.
EmbeddedVideoStreamingServer::EmbeddedVideoStreamingServer(NetworkServiceCore* core, EvssManager* manager,
                                                           EvssStrategyFactory* strategies)
    : _core(core), _clock(ClockOf(core, _own_clock)),
      _manager(manager ? *manager : EvssManager::GetInstance()),
      _own_strategies(strategies ? nullptr : std::make_unique<EvssSourceStrategies>()),
      _strategies_factory(strategies ? strategies : _own_strategies.get()),
      _ShowListCache(_clock, CACHE_MAX_AGE, CACHE_CAPACITY),
      _EpisodeCache(_clock, CACHE_MAX_AGE, CACHE_CAPACITY)
{
}

EmbeddedVideoStreamingServer::~EmbeddedVideoStreamingServer() { Term(); }

EmbeddedVideoStreamingServer* EmbeddedVideoStreamingServer::Create(NetworkServiceCore* core, int port)
{
    return Create(core, htonl(INADDR_LOOPBACK), port);
}

EmbeddedVideoStreamingServer* EmbeddedVideoStreamingServer::Create(NetworkServiceCore* core, uint32_t address,
                                                                   int port)
{
    auto server = std::make_unique<EmbeddedVideoStreamingServer>(core);
    if(!server->Init(address, port))
        return nullptr;
    // From here the caller owns the server and ends it with Destory; on the failure path above the
    // unique_ptr deletes it.
    return server.release();
}

void EmbeddedVideoStreamingServer::Destory(EmbeddedVideoStreamingServer* server) { delete server; }

bool EmbeddedVideoStreamingServer::Init(int port) { return Init(htonl(INADDR_LOOPBACK), port); }

bool EmbeddedVideoStreamingServer::Init(uint32_t address, int port)
{
    if(port == 0)
    {
        rt::String_Ref option = os::CommandLine::Get().GetOption("evss_port");
        // The copy gives atoi the terminating null it needs. Text that is no number yields 0,
        // which again means any free port.
        if(!option.IsEmpty())
            port = std::atoi(std::string(option.Begin(), option.GetLength()).c_str());
    }
    path = ENDPOINT;
    inet::HttpEndpoint* endpoint = this;
    _httpd.SetEndpoints(&endpoint, 1);
    inet::InetAddr listen;
    listen.sin_addr.s_addr = address;
    listen.SetPort(uint16_t(port));
    _on_loopback = address == htonl(INADDR_LOOPBACK);
    if(!_httpd.Start(&listen, 1, REQUEST_THREADS))
    {
        listen.SetPort(0);
        if(!_httpd.Start(&listen, 1, REQUEST_THREADS))
        {
            Term();
            simple::EVSS_LOG::Warn("failed to initialize embeded video streaming server");
            return false;
        }
    }
    _manager.Register(this);
    char text[INET_ADDRSTRLEN] = {};
    // Read back from the socket, since after the fallback the port differs from the one asked for.
    inet::InetAddr bound = _httpd.GetBindedAddress();
    inet_ntop(AF_INET, &bound.sin_addr, text, sizeof(text));
    simple::EVSS_LOG::Info("EVSS API is listening at http://{}:{}{}", text, bound.GetPort(), ENDPOINT);
    return true;
}

// Runs after a failed Init and again from the destructor, so all three calls must bear a server
// that was never registered, plays nothing or has already stopped.
void EmbeddedVideoStreamingServer::Term()
{
    _manager.Unregister(this);
    _VideoStop();
    _httpd.Stop();
}

bool EmbeddedVideoStreamingServer::AddAllowedOrigin(const std::string& origin)
{
    return _httpd.AddAllowedOrigin(rt::String_Ref(origin.data(), origin.size()));
}

NetFileX* EmbeddedVideoStreamingServer::_Nfx() const { return _core ? _core->GetNetFileX() : nullptr; }

// Reached from OnTick; ticks less than a second after the last sample change nothing, as
// EvssSendRate::Update returns early.
void EmbeddedVideoStreamingServer::_UpdateStatistics() { _stats.Update(uint64_t(_clock.WallMs())); }

bool EmbeddedVideoStreamingServer::_AdmitsHost(inet::HttpResponse& response) const
{
    rt::String_Ref host = response.GetHeaderField("Host:");
    // A page whose own domain name resolves to this machine still sends that name as Host, so it
    // ends in the 403 below.
    if(EvssHostNamesServer(std::string(host.Begin(), host.GetLength()), _httpd.GetBindedAddress(),
                           _on_loopback))
        return true;
    // The answer is complete here, so a caller that gets false must not write another; OnRequest
    // reports such a request as served.
    response.SendHttpError(403);
    return false;
}

bool EmbeddedVideoStreamingServer::OnRequest(inet::HttpResponse& response)
{
    if(!_AdmitsHost(response))
        return true;
    rt::String_Ref rest = response.GetLnPath(this);
    // Drops the leading slash: "/show/3/cover" becomes "show/3/cover". A lone "/" or nothing gives
    // an empty path, which _Route answers with 400.
    std::string path =
        rest.GetLength() >= 2 ? std::string(rest.Begin() + 1, rest.GetLength() - 1) : std::string();
    simple::EVSS_LOG::Debug("New Request socket: {} path: {} ts: {}",
                            response.GetConnection() ? response.GetConnection()->GetHandle() : -1, path,
                            _clock.WallMs());
    bool served = true;
    _Route(response, path, served);
    return served;
}

void EmbeddedVideoStreamingServer::_Route(inet::HttpResponse& response, const std::string& path, bool& served)
{
    rt::JsonObject body(response.GetBody());
    rt::String_Ref segments[3];
    unsigned int count =
        path.empty() ? 0
                     : rt::String_Ref(path.data(), path.size()).Split<false, '"', '\''>(segments, 3, SLASH);
    auto text = [&](int i) { return std::string(segments[i].Begin(), segments[i].GetLength()); };
    // One empty segment among several sets count to 0, which ends the loop and leads to the 400
    // branch. A lone empty segment is caught by the next test.
    for(unsigned int i = 0; count >= 2 && i < count; i++)
        if(segments[i].IsEmpty())
            count = 0;
    if(count == 1 && !segments[0].IsEmpty())
        _Command(response, text(0), body);
    else if(count == 2 && segments[1] == rt::String_Ref("episode_list.json"))
        _OnEpisodeList(response, text(0), body);
    else if(count == 3)
        served = _OnEpisodeFile(response, text(0), text(1), text(2), body);
    else
    {
        response.SendHttpError(400);
        simple::EVSS_LOG::Debug("Request Finish path: {} ts: {}", path, _clock.WallMs());
    }
}
} // namespace jxq
