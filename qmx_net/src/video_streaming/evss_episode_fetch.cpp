// The episode list and description: from the data host, else from the file exchange.
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_body.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/http/http.h"
#include "simple/logger.h"

namespace jxq
{
namespace
{
// Upper limit, in milliseconds, for the plain HTTP GET below; an injected _host_fetch is called
// without it.
constexpr long long FETCH_TIMEOUT_MS = 10000;
} // namespace

// Uses the injected _host_fetch when one is set, else a blocking GET. An empty body counts as a
// failure even if the fetch succeeded, and on false the caller finds out empty.
bool EmbeddedVideoStreamingServer::_FetchFromHost(const std::string& url, std::string& out)
{
    bool fetched =
        _host_fetch ? _host_fetch(url, out) : simple::Http::Sync::Get(url, out, FETCH_TIMEOUT_MS, nullptr);
    if(fetched && !out.empty())
        return true;
    out.clear(); // an error page is no list
    return false;
}

// Decodes k as the hash that names the file and h as its key, then gives both to the exchange with
// the url. The size test has to come before the cast to 32 bits: 4294967296 would otherwise be
// registered as 0.
bool EmbeddedVideoStreamingServer::_RegisterFile(const std::string& show_id, const std::string& k,
                                                 const std::string& h, uint64_t size, const std::string& url)
{
    HashValue file_hash, key;
    NetFileX* nfx = _Nfx();
    if(!nfx || size == 0 || size > UINT32_MAX || !EvssDecodeHash(k, file_hash) || !EvssDecodeHash(h, key))
        return false;
    nfx->SetNetFileInfo(NetFileInfo::Create(EvssShowSwarm(show_id), file_hash, key, uint32_t(size), url));
    return true;
}

bool EmbeddedVideoStreamingServer::_ReadFile(const std::string& k, uint64_t size, std::string& out)
{
    HashValue file_hash;
    NetFileX* nfx = _Nfx();
    if(!nfx || !EvssDecodeHash(k, file_hash))
        return false;
    rt::String stored;
    int64_t result = nfx->Get(file_hash, stored);
    if(result <= 0 || stored.IsEmpty())
        return false;
    // The stored content is cut to the size the caller declared: 1024 stored bytes with a size of
    // 900 give 900, while 800 stored bytes are returned as they are.
    out.assign(stored.Begin(), std::min<uint64_t>(size, stored.GetLength()));
    return true;
}

// Returns 0 with the list in out, or 1 when neither source has it. The exchange is read only once
// _RegisterFile has accepted the hash, key and size from the body.
int EmbeddedVideoStreamingServer::_GetEpisodeListData(const rt::JsonObject& body, const std::string& list_url,
                                                      const std::string& show_id, std::string& out)
{
    if(_FetchFromHost(list_url + "episode_list.json", out))
        return 0;
    std::string k = EvssText(body, "episodes.k");
    uint64_t size = EvssNumber<uint64_t>(body, "episodes.size");
    if(_RegisterFile(show_id, k, EvssText(body, "episodes.h"), size, list_url + k + ".data") &&
       _ReadFile(k, size, out))
        return 0;
    simple::EVSS_LOG::Debug("NFX episode_url: {} ret: {} result: {}", list_url, 1, out.size());
    return 1;
}

// Returns 0 with the description in out, 1 when no source delivers it, 4 when the exchange is
// needed but the show's list is not cached, and 5 when that list has no usable entry for the
// number.
int EmbeddedVideoStreamingServer::_GetEpisodeData(const rt::JsonObject& body, const std::string& episode_url,
                                                  const std::string& show_id, std::string& out)
{
    if(_FetchFromHost(episode_url + "episode_data.json", out))
        return 0;
    std::string k, h;
    uint64_t size = 0;
    if(!body.GetValue("episode").IsEmpty())
    {
        k = EvssText(body, "episode.k");
        h = EvssText(body, "episode.h");
        size = EvssNumber<uint64_t>(body, "episode.size");
    }
    else
    {
        std::string list;
        {
            // The lock covers only the copy out of the cache; parsing works on that copy.
            os::CriticalSection::Holder hold(_ShowListLock);
            if(!_ShowListCache.Get(show_id, list, false))
                return 4;
        }
        // A missing number becomes -1, which the test in the loop rejects before the cast to
        // unsigned could turn it into a huge value.
        int64_t number = EvssNumber<int64_t>(body, "number", -1);
        rt::JsonArray series(rt::JsonObject(rt::String_Ref(list.data(), list.size())).GetValue("series"));
        rt::String_Ref item;
        bool found = false;
        // found is tested before the next item is read, so item still holds the matching entry
        // when the loop ends.
        while(!found && series.GetNextObjectRaw(item))
            found = number >= 0 && rt::JsonObject(item).GetValueAs<uint64_t>("number", 0) == uint64_t(number);
        rt::JsonObject entry(item);
        if(!found || (size = EvssNumber<uint64_t>(entry, "episode.size")) == 0)
            return 5;
        k = EvssText(entry, "episode.k");
        h = EvssText(entry, "episode.h");
    }
    if(_RegisterFile(show_id, k, h, size, episode_url + k + ".data") && _ReadFile(k, size, out))
        return 0;
    simple::EVSS_LOG::Debug("NFX episode_url: {} ret: {} result: {}", episode_url, 1, out.size());
    return 1;
}
} // namespace jxq
