// The playback of one episode: its start from the description, its end, and the strategy of
// each quality.
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_body.h"
#include "qmx_net/src/video_streaming/evss_chunk_strategy.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_net/src/video_streaming/evss_srt_to_vtt.h"
#include "simple/logger.h"

#include <bitset>

namespace jxq
{
namespace
{
// The order is the fallback order of _StartLocked: without a usable suggestion the first name here
// that the episode offers is played, so SD wins over HD. A name absent from the list plays only
// when it is suggested.
constexpr const char* KNOWN_QUALITIES[] = {"SD4", "SD",   "FSD4", "FSD", "HD4",
                                           "HD",  "FHD4", "FHD",  "QHD", "UHD"};

std::string SubtitleEntry(const std::string& language)
{
    std::string label = EvssQuoted(language);
    return "{\"label\":" + label + ",\"endpoint\":" + EvssQuoted("subtitle_" + language + ".vtt") +
           ",\"endpoint_srt\":" + EvssQuoted("subtitle_" + language + ".srt") + "}";
}

void AppendItem(std::string& array, const std::string& item)
{
    // The array arrives with its opening bracket, so a length above 1 means an item is there
    // already: [ becomes ["SD" and then ["SD","HD". The caller adds the closing bracket.
    array += (array.size() > 1 ? "," : "") + item;
}

std::string Bits(uint8_t value) { return std::bitset<8>(value).to_string(); }
} // namespace

bool EmbeddedVideoStreamingServer::_IsCurrentEpisode(const std::string& show_id, int32_t number)
{
    SharedPlaybackHolder hold(_PlaybackLock);
    return _ShowId == show_id && _EpisodeNum == number;
}

// The pointer leads into _VideoInfos and dies when _StopLocked clears the map, so it must not be
// kept past the playback lock.
const VideoInfo* EmbeddedVideoStreamingServer::_Quality(const std::string& quality) const
{
    auto found = _VideoInfos.find(quality);
    return found == _VideoInfos.end() ? nullptr : &found->second;
}

void EmbeddedVideoStreamingServer::_VideoStop()
{
    // Must be declared before hold: locals go in reverse order, so the lock is freed first and the
    // strategies' destructors, which may have a worker thread to stop, run without it.
    std::vector<std::shared_ptr<StreamingDownloadStrategy>> released; // let go after the lock
    PlaybackHolder hold(_PlaybackLock);
    _StopLocked(released);
}

// The caller holds _PlaybackLock exclusively. The strategies are not stopped here but moved to
// released; each ends in its destructor once its last holder lets go.
void EmbeddedVideoStreamingServer::_StopLocked(
    std::vector<std::shared_ptr<StreamingDownloadStrategy>>& released)
{
    // Nothing is playing. _StartLocked sets both fields before its first check, so a start that
    // failed halfway gets past this and is cleaned up.
    if(_ShowId.empty() && _EpisodeNum == -1)
        return;
    for(auto& [name, strategy] : _Strategies)
        released.push_back(std::move(strategy));
    _Strategies.clear();
    _EpisodeBaseUrl.clear();
    _ShowId.clear();
    _EpisodeData.clear();
    _CurQuality.clear();
    _EpisodeNum = -1;
    _SrtSubtitles.clear();
    _VttSubtitles.clear();
    _VideoInfos.clear();
    _stats.Reset();
}

// Rebuilds the answer for an episode that is already playing from the stored description and maps;
// the caller holds the playback lock.
void EmbeddedVideoStreamingServer::_StartResponseInfo(std::string& answer)
{
    rt::JsonObject data(rt::String_Ref(_EpisodeData.data(), _EpisodeData.size()));
    std::string qualities = "[";
    for(const auto& [name, info] : _VideoInfos)
        AppendItem(qualities, EvssQuoted(name));
    std::string subtitles = "[";
    for(const auto& [language, text] : _VttSubtitles)
        AppendItem(subtitles, SubtitleEntry(language));
    answer = "{\"res_code\":0,\"cur_quality\":" + EvssQuoted(_CurQuality) +
             ",\"markers\":" + EvssObject(data.GetValue("info.markers")) + ",\"quality\":" + qualities +
             "],\"subtitles\":" + subtitles + "]}";
}

// Unusable arguments are refused before the lock, leaving the current playback alone. A repeat for
// the playing episode only answers again and ignores the style and suggested quality. Any other
// request first ends the old playback, which therefore stays ended when the new description is
// refused.
bool EmbeddedVideoStreamingServer::_VideoStart(const std::string& episode_url, const std::string& show_id,
                                               int32_t number, const std::string& description,
                                               const std::string& style, const std::string& suggested,
                                               std::string& answer)
{
    rt::JsonObject object(rt::String_Ref(description.data(), description.size()));
    if(show_id.empty() || number == -1 || object.GetString().IsEmpty() || object.IsEmptyObject())
        return false;
    // Holds the strategy across the gap between unlocking and StrategyStart, in which another
    // thread may stop this playback.
    std::shared_ptr<StreamingDownloadStrategy> started;
    std::vector<std::shared_ptr<StreamingDownloadStrategy>> released; // let go after the lock
    {
        PlaybackHolder hold(_PlaybackLock);
        if(_ShowId == show_id && _EpisodeNum == number)
        {
            _StartResponseInfo(answer);
            return true;
        }
        _StopLocked(released);
        if(!_StartLocked(episode_url, show_id, number, description, style, suggested, answer, started))
        {
            // Clears what the failed start has already filled in, including strategies of the
            // qualities accepted before the failure.
            _StopLocked(released);
            return false;
        }
    }
    // Run with the lock released, since a strategy's start calls back into the server, as
    // WFSMultiSourceStrategy does with GetChunkFileURLs.
    started->StrategyStart();
    return true;
}

bool EmbeddedVideoStreamingServer::_StartLocked(const std::string& episode_url, const std::string& show_id,
                                                int32_t number, const std::string& description,
                                                const std::string& style, const std::string& suggested,
                                                std::string& answer,
                                                std::shared_ptr<StreamingDownloadStrategy>& started)
{
    _ShowId = show_id;
    _EpisodeNum = number;
    _EpisodeBaseUrl = episode_url;
    _EpisodeData = description;
    rt::JsonObject data(rt::String_Ref(_EpisodeData.data(), _EpisodeData.size()));
    _Duration = data.GetValueAs<uint64_t>("info.duration", 0);
    // The description must belong to the episode asked for. A missing number reads as 0 and so
    // matches only episode 0; a missing duration also reads as 0 and is refused.
    if(EvssText(data, "info.show_id") != _ShowId ||
       data.GetValueAs<int32_t>("info.number", 0) != _EpisodeNum || _Duration == 0)
    {
        simple::EVSS_LOG::Warn(
            "_VideoStart check base info return false: _ShowId:{}, _EpisodeNum:{}, _Duration:{}", _ShowId,
            _EpisodeNum, _Duration);
        return false;
    }
    std::string subtitles = "[";
    rt::JsonObject languages(data.GetValue("subtitles"));
    for(rt::JsonKeyValuePair pair; languages.GetNextKeyValuePair(pair);)
    {
        std::string language(pair.GetKey().Begin(), pair.GetKey().GetLength());
        std::string srt = EvssCooked(pair.GetValueRaw());
        // A language given twice keeps its first text and is listed once.
        if(_SrtSubtitles.count(language))
            continue;
        // Converted before srt is moved away in the next statement; the order matters.
        _VttSubtitles[language] = EvssSrtToWebVtt(srt, style);
        _SrtSubtitles[language] = std::move(srt);
        AppendItem(subtitles, SubtitleEntry(language));
    }
    std::string qualities = "[";
    rt::JsonObject video(data.GetValue("video"));
    // One refused quality refuses the whole episode, even when the others are usable.
    for(rt::JsonKeyValuePair pair; video.GetNextKeyValuePair(pair);)
        if(!_AddQuality(std::string(pair.GetKey().Begin(), pair.GetKey().GetLength()), pair.GetValue(),
                        qualities))
            return false;
    if(_VideoInfos.empty())
        return false;
    if(suggested.empty() || !_Quality(suggested))
    {
        _CurQuality.clear();
        for(const char* name : KNOWN_QUALITIES)
            if(_Quality(name))
            {
                _CurQuality = name;
                break;
            }
        if(_CurQuality.empty())
            return false;
    }
    else
        _CurQuality = suggested;
    // The entry exists, so this inserts nothing: a quality gets this far only after _AddQuality
    // has made its strategy.
    started = _Strategies[_CurQuality];
    answer = "{\"subtitles\":" + subtitles + "],\"quality\":" + qualities +
             "],\"cur_quality\":" + EvssQuoted(_CurQuality) +
             ",\"markers\":" + EvssObject(data.GetValue("info.markers")) + "}";
    // The cover is registered after the checks, so a refused description registers no file.
    // Nothing is put between the base URL and k, so the base has to bring its own separator.
    std::string k = EvssText(data, "info.cover.k");
    _RegisterFile(_ShowId, k, EvssText(data, "info.cover.h"), data.GetValueAs<uint64_t>("info.cover.size", 0),
                  _EpisodeBaseUrl + k + ".data");
    return started != nullptr;
}

bool EmbeddedVideoStreamingServer::_AddQuality(const std::string& name, const rt::String_Ref& text,
                                               std::string& qualities)
{
    rt::JsonObject object(text);
    VideoInfo info;
    info.first_chunk_size = object.GetValueAs<uint64_t>("first_chunk_size", 0);
    info.chunk_size = object.GetValueAs<uint64_t>("chunk_size", 0);
    info.total_size = object.GetValueAs<uint64_t>("total_size", 0);
    // Missing sizes read as 0. With a total of 10 and chunks of 4, a first chunk of 12 is refused,
    // while a first chunk of 0 passes and becomes 4 below.
    if(info.total_size == 0 || info.chunk_size == 0 || info.total_size < info.chunk_size ||
       info.total_size < info.first_chunk_size)
    {
        simple::EVSS_LOG::Info("Chunk size check fail FirstChunkSize:{} ChunkSize:{} TotalSize:{}",
                               info.first_chunk_size, info.chunk_size, info.total_size);
        return false;
    }
    if(info.first_chunk_size == 0)
        info.first_chunk_size = info.chunk_size;
    info.flags = EvssFlag(object, "hosted") ? VIDEO_HOSTED : 0;
    rt::JsonArray files(object.GetValue("file"));
    for(rt::String_Ref item; files.GetNextObjectRaw(item);)
    {
        info.file_urls.push_back(EvssCooked(item));
        simple::EVSS_LOG::Debug("FileUrl push_back:{}", info.file_urls.back());
    }
    // No URL sets neither flag. The difference between one and several matters in _CreatStrategy,
    // where only VIDEO_FILES forces the multi-source strategy.
    if(info.file_urls.size() == 1)
        info.flags |= VIDEO_ONE_FILE;
    else if(info.file_urls.size() >= 2)
        info.flags |= VIDEO_FILES;
    rt::JsonObject torrent(object.GetValue("BitTorrent"));
    if(!torrent.GetString().IsEmpty() && !torrent.IsEmptyObject())
    {
        rt::JsonArray trackers(torrent.GetValue("announce-list"));
        for(rt::String_Ref item; trackers.GetNextObjectRaw(item);)
        {
            info.trackers.push_back(EvssCooked(item));
            simple::EVSS_LOG::Debug("tracker push_back:{}", info.trackers.back());
        }
        info.info = EvssText(torrent, "info");
        info.magnet = EvssText(torrent, "magnet");
        info.chunk_piece_multiple = torrent.GetValueAs<uint32_t>("chunk_piece_multiple", 0);
        info.first_piece_index = torrent.GetValueAs<uint32_t>("first_piece_index", 0);
        info.file_piece_offset = torrent.GetValueAs<uint32_t>("file_piece_offset", 0);
        // Without either field the torrent is merely logged and not flagged; the quality can still
        // be played from its other sources.
        if(info.info.empty() && info.magnet.empty())
            simple::EVSS_LOG::Info("BitTorrent no info and magnet field:{}",
                                   std::string(torrent.GetString().Begin(), torrent.GetString().GetLength()));
        else
            info.flags |= VIDEO_BIT_TORRENT;
    }
    rt::JsonArray chunks(object.GetValue("chunks"));
    for(rt::String_Ref item; chunks.GetNextObjectRaw(item);)
    {
        rt::JsonObject chunk(item);
        info.chunks.push_back({EvssText(chunk, "k"), EvssText(chunk, "h")});
    }
    if(!info.chunks.empty())
    {
        // A chunk list is optional, but a given one needs exactly one entry per chunk of the
        // layout, or indexes and entries would not correspond.
        if(info.chunks.size() != info.LayoutCount())
            return false;
        info.flags |= VIDEO_CHUNKS;
    }
    // Copied first, because info is moved into the map by the next statement.
    uint8_t flags = info.flags;
    _VideoInfos.emplace(name, std::move(info));
    // Also fails for a quality name that occurs twice. The map entry just made is left behind on
    // failure; _VideoStart clears it.
    if(!_CreatStrategy(name, flags))
    {
        simple::EVSS_LOG::Info("Unsupported download strategy combination");
        return false;
    }
    AppendItem(qualities, EvssQuoted(name));
    return true;
}

// Several file URLs outrank everything else, and chunks together with a torrent choose the torrent
// strategy whatever other flags are set. Otherwise the flags as a whole must equal a strategy
// type, so a combination that equals none is refused.
bool EmbeddedVideoStreamingServer::_CreatStrategy(const std::string& quality, uint8_t flags)
{
    if(_Strategies.count(quality))
        return false;
    uint8_t selection = flags;
    if(flags & VIDEO_FILES)
        selection = EVSS_MULTI_SOURCE;
    else if((flags & VIDEO_CHUNKS) && (flags & VIDEO_BIT_TORRENT))
        selection = EVSS_BIT_TORRENT;
    simple::EVSS_LOG::Debug("_CreatStrategy qu: {} flag: {}", quality, Bits(selection));
    std::shared_ptr<StreamingDownloadStrategy> strategy;
    if(selection == EVSS_CHUNK_ONLY)
        strategy = std::make_shared<ChunkOnlyStrategy>(*this, quality);
    else if(selection == EVSS_CDN_CHUNK)
        strategy = std::make_shared<CdnChunkStrategy>(*this, quality);
    else if((selection == EVSS_MULTI_SOURCE || selection == EVSS_BIT_TORRENT))
        strategy = _strategies_factory->Create(selection, *this, quality);
    // Reached with null for an unmatched combination and also when the factory makes no strategy
    // for the selection.
    if(!strategy)
    {
        simple::EVSS_LOG::Info("unsupport strategy, qu: {} flag: {} _ShowId:{}, _EpisodeNum:{}", quality,
                               Bits(selection), _ShowId, _EpisodeNum);
        return false;
    }
    _Strategies.emplace(quality, std::move(strategy));
    return true;
}
} // namespace jxq
