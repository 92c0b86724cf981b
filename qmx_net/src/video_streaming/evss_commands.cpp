// The server's commands: state report, preheat, start, stop and the pages' small values.
#include "Nubo/core/inet/http_response.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_body.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/json.h"
#include "simple/logger.h"

namespace jxq
{
void EvssSendJson(inet::HttpResponse& response, const std::string& answer)
{
    response.Send(answer.data(), int(answer.size()), inet::TinyHttpd::MIME_STRING_JSON, 0, true);
}

void EvssSendText(inet::HttpResponse& response, const std::string& text)
{
    response.Send(text.data(), int(text.size()), inet::TinyHttpd::MIME_STRING_TEXT, 0, true);
}

void EvssSendCode(inet::HttpResponse& response, int code)
{
    EvssSendJson(response, "{\"res_code\":" + std::to_string(code) + "}");
}

// Picks the handler by exact name. An unknown command is refused with HTTP status 400, while the
// handlers report their own failures as a res_code inside a JSON answer.
void EmbeddedVideoStreamingServer::_Command(inet::HttpResponse& response, const std::string& command,
                                            const rt::JsonObject& body)
{
    if(command == "evss_state")
        _OnEvssState(response);
    else if(command == "preheat")
        _OnPreheat(response, body);
    else if(command == "start")
        _OnStart(response, body);
    else if(command == "stop")
        _OnStop(response, body);
    else if(command == "set")
        _OnSet(response, body);
    else if(command == "get")
        _OnGet(response, body);
    else if(command == "clear")
    {
        // Another mode, or no exchange, empties nothing and is still answered with 0.
        if(EvssNumber<uint64_t>(body, "mode") == 1 && _Nfx())
            _Nfx()->EmptyStorage();
        EvssSendCode(response, 0);
    }
    else
        response.SendHttpError(400);
    if(command == "evss_state" || command == "stop")
        simple::EVSS_LOG::Debug("Request Finish path: {} ts: {}", command, _clock.WallMs());
}

void EmbeddedVideoStreamingServer::_OnEvssState(inet::HttpResponse& response)
{
    std::string report = "Listening at http://127.0.0.1:" + std::to_string(GetPort()) + "/episode\n";
    {
        // Held just while the three playback fields are copied, so they belong to one moment; the
        // statistics are read after the lock is let go and may be slightly newer.
        SharedPlaybackHolder hold(_PlaybackLock);
        report += "ShowId: " + _ShowId + "\nEpisodeNum: " + std::to_string(_EpisodeNum) +
                  "\nQuality: " + _CurQuality + "\n";
    }
    report += "Send: " + EvssFileSize(_stats.BytesSent(), 'B') +
              ", Bandwidth - Current:" + EvssFileSize(_stats.Rate(), 'b') +
              "/s, Max:" + EvssFileSize(_stats.MaxRate(), 'b') + "/s\n";
    EvssSendText(response, report);
}

// Fills the caches ahead of a start. Code 3 means an unreadable episode reference or a show
// without episodes; a failed fetch is not reported, it leaves the cache as it was and the answer
// is still 0.
void EmbeddedVideoStreamingServer::_OnPreheat(inet::HttpResponse& response, const rt::JsonObject& body)
{
    EvssEpisodeRef episode;
    if(!episode.Read(body))
        return EvssSendCode(response, 3);
    const std::string& show_id = episode.show_id;
    if(EvssFlag(body, "is_show"))
    {
        if(EvssNumber<uint64_t>(body, "episodes.size") == 0)
            return EvssSendCode(response, 3);
        bool cached;
        {
            // The lock covers the lookup and later the store, but not the fetch between them, so a
            // slow fetch does not hold up other users of the cache. Two requests for one show can
            // therefore both miss and both fetch.
            os::CriticalSection::Holder hold(_ShowListLock);
            cached = _ShowListCache.Exist(show_id);
        }
        std::string list;
        if(!cached && _GetEpisodeListData(body, episode.host + show_id + "/", show_id, list) == 0 &&
           !list.empty())
        {
            os::CriticalSection::Holder hold(_ShowListLock);
            _ShowListCache.Set(show_id, list);
        }
    }
    std::string episode_url = episode.Url();
    std::string key = episode.Key();
    bool cached;
    {
        os::CriticalSection::Holder hold(_EpisodeLock);
        cached = _EpisodeCache.Exist(key);
    }
    std::string description;
    // The cover is handled inside this branch, so an episode that was already cached does not have
    // its cover preheated again.
    if(!cached && _GetEpisodeData(body, episode_url, show_id, description) == 0 && !description.empty())
    {
        {
            os::CriticalSection::Holder hold(_EpisodeLock);
            _EpisodeCache.Set(key, description);
        }
        if(EvssFlag(body, "is_preheat_cover"))
        {
            rt::JsonObject info(rt::String_Ref(description.data(), description.size()));
            std::string k = EvssText(info, "info.cover.k");
            std::string unused;
            // The file must be registered before it is read; the text that the read returns is not
            // used.
            if(_RegisterFile(show_id, k, EvssText(info, "info.cover.h"),
                             EvssNumber<uint64_t>(info, "info.cover.size"), episode_url + k + ".data"))
                _ReadFile(k, 0, unused);
        }
    }
    EvssSendCode(response, 0);
}

// Answers 3 for an unreadable episode reference, the fetch's own code when the description cannot
// be had, and 2 when the video does not start.
void EmbeddedVideoStreamingServer::_OnStart(inet::HttpResponse& response, const rt::JsonObject& body)
{
    EvssEpisodeRef episode;
    if(!episode.Read(body))
        return EvssSendCode(response, 3);
    const std::string& show_id = episode.show_id;
    int32_t number = episode.number;
    {
        SharedPlaybackHolder hold(_PlaybackLock);
        // A repeated start of the episode already playing is answered from the running playback,
        // with no fetch and no second start. The shared lock stays held while the answer is built,
        // so the playback cannot be swapped meanwhile.
        if(_ShowId == show_id && _EpisodeNum == number)
        {
            std::string answer;
            _StartResponseInfo(answer);
            return EvssSendJson(response, answer);
        }
    }
    std::string episode_url = episode.Url();
    std::string key = episode.Key();
    std::string description;
    bool cached;
    {
        os::CriticalSection::Holder hold(_EpisodeLock);
        cached = _EpisodeCache.Get(key, description, false);
    }
    if(!cached)
        if(int code = _GetEpisodeData(body, episode_url, show_id, description))
            return EvssSendCode(response, code);
    simple::EVSS_LOG::Debug("get episode_data success ts: {}", _clock.WallMs());
    std::string answer;
    if(!_VideoStart(episode_url, show_id, number, description, EvssText(body, "subtitle_style"),
                    EvssText(body, "suggested_quality"), answer))
        return EvssSendCode(response, 2);
    // Stored only after the video has started, so a description that failed to start is not cached
    // from here and the next start fetches it again.
    if(!cached)
    {
        os::CriticalSection::Holder hold(_EpisodeLock);
        _EpisodeCache.Set(key, description);
    }
    // Overwrites the closing brace to append one more member: {"a":1} becomes {"a":1, and then
    // {"a":1,"res_code":0}. This relies on the answer being a JSON object with at least one member
    // and nothing after its brace.
    answer.back() = ',';
    EvssSendJson(response, answer + "\"res_code\":0}");
}

void EmbeddedVideoStreamingServer::_OnStop(inet::HttpResponse& response, const rt::JsonObject& body)
{
    std::string show_id = EvssText(body, "show_id");
    int32_t number = EvssNumber<int32_t>(body, "number", 0);
    // Declared outside the block so that it outlives the lock; its references are dropped when the
    // function returns, after the answer has been sent.
    std::vector<std::shared_ptr<StreamingDownloadStrategy>> released; // let go after the lock
    {
        PlaybackHolder hold(_PlaybackLock);
        // An empty current show or episode number -1 never matches, whatever the request says. A
        // stop for an episode that is not the current one changes nothing, yet gets the same
        // answer with res_code 0.
        if(!_ShowId.empty() && _EpisodeNum != -1 && _ShowId == show_id && _EpisodeNum == number)
            _StopLocked(released);
    }
    EvssSendJson(response, "{\"show_id\":" + EvssQuoted(show_id) + ",\"number\":" + std::to_string(number) +
                               ",\"res_code\":0}");
}

void EmbeddedVideoStreamingServer::_OnSet(inet::HttpResponse& response, const rt::JsonObject& body)
{
    std::string key = EvssText(body, "key");
    std::string value = EvssText(body, "value");
    if(key.empty() || value.empty())
        return EvssSendCode(response, 1);
    simple::json parsed;
    // The value is text that must itself parse as JSON, otherwise the code is 2. What gets stored
    // is its compact re-serialisation, so spacing is lost, and invalid UTF-8 is replaced instead
    // of making the dump throw.
    if(!parsed.parse(value))
        return EvssSendCode(response, 2);
    _manager.SetKVCache(key, parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EvssSendCode(response, 0);
}

void EmbeddedVideoStreamingServer::_OnGet(inet::HttpResponse& response, const rt::JsonObject& body)
{
    std::string value;
    // A key without a value is answered with code 1 and no value member.
    if(!_manager.GetKVCache(EvssText(body, "key"), value, true))
        return EvssSendCode(response, 1);
    EvssSendJson(response,
                 "{\"res_code\":0,\"value\":" + EvssObject(rt::String_Ref(value.data(), value.size())) + "}");
}
} // namespace jxq
