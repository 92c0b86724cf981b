// The show's episode list and the files of an episode: cover, video, description, subtitles,
// quality, switch, state and chunk states.
#include "Nubo/core/inet/http_response.h"
#include "qmx_net/src/video_streaming/evss_body.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

namespace jxq
{
namespace
{
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The length test comes first because the subtraction would wrap for a text shorter than the
// suffix.
bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Refers to the string's own bytes, so the string has to outlive the view and whatever is parsed
// from it.
rt::String_Ref View(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }
} // namespace

// Answers with the show's info and descriptions, plus one episode's entry on request. Failures go
// out as codes: 3 without a data host or list size, 2 for a list that is empty or no object, else
// the code of _GetEpisodeListData.
void EmbeddedVideoStreamingServer::_OnEpisodeList(inet::HttpResponse& response, const std::string& show_id,
                                                  const rt::JsonObject& body)
{
    std::string host = EvssUnescaped(body, "data_host");
    if(host.empty() || EvssNumber<uint64_t>(body, "episodes.size") == 0)
        return EvssSendCode(response, 3);
    host = EvssWithSlash(host);
    std::string list;
    bool cached = false;
    // force_refresh skips only the lookup; the newly fetched list still replaces the cached one.
    if(!EvssFlag(body, "force_refresh"))
    {
        os::CriticalSection::Holder hold(_ShowListLock);
        cached = _ShowListCache.Get(show_id, list, false);
    }
    if(!cached)
    {
        // Runs without _ShowListLock, as a fetch can take seconds. Two requests may therefore
        // fetch the same list, and the later Set wins.
        if(int code = _GetEpisodeListData(body, host + show_id + "/", show_id, list))
            return EvssSendCode(response, code);
        os::CriticalSection::Holder hold(_ShowListLock);
        _ShowListCache.Set(show_id, list);
    }
    rt::JsonObject object(View(list));
    if(object.GetString().IsEmpty() || object.IsEmptyObject())
        return EvssSendCode(response, 2);
    std::string answer = "{\"res_code\":0,\"info\":" + EvssObject(object.GetValue("info"));
    // With episode_num absent or 0, or a number the list lacks, the answer simply has no
    // episode_info.
    if(uint64_t wanted = EvssNumber<uint64_t>(body, "episode_num"))
    {
        rt::JsonArray series(object.GetValue("series"));
        rt::String_Ref item;
        while(series.GetNextObjectRaw(item))
            if(rt::JsonObject(item).GetValueAs<uint64_t>("number", 0) == wanted)
            {
                answer += ",\"episode_info\":" + EvssObject(item);
                break;
            }
    }
    EvssSendJson(response, answer + ",\"descriptions\":" + EvssObject(object.GetValue("descriptions")) + "}");
}

// Routes one file name of an episode to its handler. The result is true except for the video,
// where the strategy's own result is passed on.
bool EmbeddedVideoStreamingServer::_OnEpisodeFile(inet::HttpResponse& response, const std::string& show_id,
                                                  const std::string& episode, const std::string& file,
                                                  const rt::JsonObject& body)
{
    // Handled before the check for the current episode, so covers of other episodes can be had
    // too.
    if(file == "cover.jpg")
    {
        _OnCover(response, show_id, episode, body);
        return true;
    }
    if(!_IsCurrentEpisode(show_id, int32_t(std::strtol(episode.c_str(), nullptr, 10))))
    {
        response.SendHttpError(404);
        return true;
    }
    bool served = true;
    if(file == "video.mp4")
        return _OnVideo(response);
    // The prefix and the suffix may share the dot, so plain "info.json" matches as well as a
    // longer name such as "info.title.json".
    if(StartsWith(file, "info.") && EndsWith(file, ".json"))
        _OnInfo(response, file);
    else if(StartsWith(file, "subtitle_"))
        _OnSubtitle(response, file);
    else if(file == "quality.json")
    {
        // Held until the text is sent, because _CurQuality is passed on directly and _OnSwitch may
        // replace it.
        SharedPlaybackHolder hold(_PlaybackLock);
        if(_CurQuality.empty())
            response.SendHttpError(404);
        else
            EvssSendText(response, _CurQuality);
    }
    else if(StartsWith(file, "switch"))
        _OnSwitch(response);
    else if(StartsWith(file, "state.json"))
        EvssSendJson(response, _OnState());
    else if(file == "chunks_status.json")
        _OnChunksStatus(response);
    else
        response.SendHttpError(400);
    simple::EVSS_LOG::Debug("Request Finish path: {} ts: {}", file, _clock.WallMs());
    return served;
}

// Takes the cover's hash, key, size and host from the request body, else from the cached episode
// description, then reads the file through the exchange. When nothing can be read, cover stays
// empty and the answer has no bytes.
void EmbeddedVideoStreamingServer::_OnCover(inet::HttpResponse& response, const std::string& show_id,
                                            const std::string& episode, const rt::JsonObject& body)
{
    std::string k = EvssText(body, "cover.k");
    std::string h = EvssText(body, "cover.h");
    uint64_t size = EvssNumber<uint64_t>(body, "cover.size");
    std::string host = EvssUnescaped(body, "data_host");
    // One missing field is enough to take the whole set from the cached description, so values of
    // the two sources are never mixed.
    if(response.GetBody().IsEmpty() || k.empty() || h.empty() || size == 0 || host.empty())
    {
        std::string description;
        {
            os::CriticalSection::Holder hold(_EpisodeLock);
            _EpisodeCache.Get(show_id + "/" + episode, description, false);
        }
        rt::JsonObject stored(View(description));
        k = EvssText(stored, "info.cover.k");
        h = EvssText(stored, "info.cover.h");
        size = EvssNumber<uint64_t>(stored, "info.cover.size");
        host = EvssText(stored, "info.data_host");
    }
    std::string cover;
    if(!k.empty() && !h.empty() && size != 0 && !host.empty() &&
       _RegisterFile(show_id, k, h, size, EvssWithSlash(host) + show_id + "/" + episode + "/" + k + ".data"))
        _ReadFile(k, size, cover);
    response.Send(cover.data(), int(cover.size()), inet::TinyHttpd::MIME_STRING_JPEG, 0, true);
}

bool EmbeddedVideoStreamingServer::_OnVideo(inet::HttpResponse& response)
{
    // A shared pointer copied under the lock keeps the strategy alive after the lock is released,
    // whatever happens to _Strategies meanwhile.
    std::shared_ptr<StreamingDownloadStrategy> strategy;
    std::string show_id;
    int32_t episode;
    uint64_t total = 0;
    {
        SharedPlaybackHolder hold(_PlaybackLock);
        const VideoInfo* info = _Quality(_CurQuality);
        auto found = _Strategies.find(_CurQuality);
        // Both the quality's description and its strategy are needed; if either is missing,
        // strategy stays empty and the request ends in a 404.
        if(info && found != _Strategies.end())
        {
            strategy = found->second;
            total = info->total_size;
        }
        show_id = _ShowId;
        episode = _EpisodeNum;
    }
    if(!strategy)
    {
        response.SendHttpError(404);
        return true;
    }
    // Called without _PlaybackLock, so a long video answer does not hold up _OnSwitch, which takes
    // that lock for writing.
    return strategy->OnVideoRequest(response, total, episode, show_id);
}

// "info.json" gives a summary of the episode and its current quality; a longer name gives the
// single value found under that path in the description.
void EmbeddedVideoStreamingServer::_OnInfo(inet::HttpResponse& response, const std::string& file)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    if(_EpisodeData.empty())
        return response.SendHttpError(404);
    rt::JsonObject data(View(_EpisodeData));
    if(file == "info.json")
    {
        // Prefix of the dotted paths into the description: a current quality of "720p" leads to
        // "video.720p.chunk_size" and its neighbours.
        std::string quality = "video." + _CurQuality + ".";
        return EvssSendJson(response,
                            "{\"info\":" + EvssObject(data.GetValue("info")) +
                                ",\"video\":{\"custom_info\":{\"cur_quality\":" + EvssQuoted(_CurQuality) +
                                ",\"chunk_size\":" +
                                std::to_string(data.GetValueAs<uint64_t>(View(quality + "chunk_size"), 0)) +
                                ",\"total_size\":" +
                                std::to_string(data.GetValueAs<uint64_t>(View(quality + "total_size"), 0)) +
                                ",\"codec\":" + EvssObject(data.GetValue(View(quality + "codec"))) + "}}}");
    }
    // Drops the five characters of ".json". The rest is both the path looked up and the member
    // name in the answer: "info.title.json" gives "info.title".
    std::string name = file.substr(0, file.size() - 5);
    rt::String_Ref value = data.GetValue(View(name));
    std::string member;
    // Objects and arrays with elements go out as JSON. Other values that are present are quoted,
    // so a number 12 becomes "12", and an absent one becomes {}.
    if(!value.IsEmpty() && value[0] == '{')
        member = EvssObject(value);
    else if(!value.IsEmpty() && value[0] == '[' && rt::JsonArray(value).GetSize() > 0)
        member = std::string(value.Begin(), value.GetLength());
    else if(value.Begin())
        member = EvssQuoted(std::string(value.Begin(), value.GetLength()));
    else
        member = "{}";
    EvssSendJson(response, "{" + EvssQuoted(name) + ":" + member + "}");
}

// Finds the language between the first and second underscore of the name, and the format by its
// ending. It relies on the "subtitle_" prefix checked by _OnEpisodeFile, which guarantees the
// first underscore.
void EmbeddedVideoStreamingServer::_OnSubtitle(inet::HttpResponse& response, const std::string& file)
{
    size_t dot = file.rfind('.');
    std::string stem = file.substr(0, dot);
    size_t first = stem.find('_');
    size_t second = stem.find('_', first + 1);
    // For "subtitle_en_2.srt" the underscores are at 8 and 11, so two characters from 9 give "en".
    // Without a second underscore the rest of the stem is the language.
    std::string language =
        stem.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if(language.empty())
        return response.SendHttpError(400);
    bool vtt = EndsWith(file, ".vtt");
    if(!vtt && !EndsWith(file, ".srt"))
        return response.SendHttpError(400);
    // Stays held while sending, since the text is used straight from the map.
    SharedPlaybackHolder hold(_PlaybackLock);
    const auto& subtitles = vtt ? _VttSubtitles : _SrtSubtitles;
    auto found = subtitles.find(language);
    if(found == subtitles.end())
        return response.SendHttpError(404);
    EvssSendText(response, found->second);
}

// Makes another quality current and moves the download to its strategy. Asking for the current
// quality succeeds without a restart, and an unknown one gives 404 and changes nothing.
void EmbeddedVideoStreamingServer::_OnSwitch(inet::HttpResponse& response)
{
    rt::String_Ref wanted = response.GetQueryParam("q");
    std::string quality(wanted.Begin(), wanted.GetLength());
    std::shared_ptr<StreamingDownloadStrategy> started;
    {
        // Taken for writing, so no reader sees the old strategy stopped while the old quality is
        // still current.
        PlaybackHolder hold(_PlaybackLock);
        if(quality == _CurQuality)
            return EvssSendText(response, "Success");
        if(!_Quality(quality))
            return response.SendHttpError(404);
        auto current = _Strategies.find(_CurQuality);
        if(current != _Strategies.end())
            current->second->StrategyStop();
        _CurQuality = quality;
        auto next = _Strategies.find(quality);
        if(next != _Strategies.end())
            started = next->second;
    }
    // Started only after the lock is released, because the server's chunk lookups take
    // _PlaybackLock themselves. Without a strategy for the new quality the switch still succeeds
    // and nothing is started.
    if(started)
        started->StrategyStart();
    EvssSendText(response, "Success");
}

// Answers a JSON array with one state per chunk of the current quality, in chunk order.
void EmbeddedVideoStreamingServer::_OnChunksStatus(inet::HttpResponse& response)
{
    std::string quality;
    uint64_t count = 0;
    {
        SharedPlaybackHolder hold(_PlaybackLock);
        const VideoInfo* info = _CurQuality.empty() ? nullptr : _Quality(_CurQuality);
        if(!info)
            return response.SendHttpError(404);
        quality = _CurQuality;
        // Only the name and count are kept, since ChunkStateWithIndex takes the lock again for
        // each chunk. If the description changes in between, an index that no longer exists yields
        // -1.
        count = info->chunks.size();
    }
    std::string states = "[";
    for(uint64_t i = 0; i < count; i++)
    {
        if(i)
            states += ',';
        states += std::to_string(ChunkStateWithIndex(quality, int64_t(i)));
    }
    EvssSendJson(response, states + "]");
}
} // namespace jxq
