// URLs of the kinds the client requests, taken apart into their six parts: ours into a fresh Url,
// libcurl's URL API into a reused handle and then asked for each part (each answer a new copy, as
// its interface gives them). libcurl also checks and normalises what it parses; ours splits only.
#include "simple/http/url.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

namespace
{
const std::vector<std::string> URLS = {
    "https://cloud.example.net/kv/5f3c9a0e41b7d2c8?range=0-1023&v=2",
    "https://updates.example.org/quorvel/manifest.json",
    "http://203.0.113.7:8080/episodes/list?season=3#latest",
    "https://media.example.com:8443/v/ab12/cd34/episode-0007.mp4?token=Zm9vYmFy&exp=1700000000",
};

const CURLUPart PARTS[] = {CURLUPART_SCHEME, CURLUPART_HOST,  CURLUPART_PORT,
                           CURLUPART_PATH,   CURLUPART_QUERY, CURLUPART_FRAGMENT};

void UrlParse_Quorvel(benchmark::State& state)
{
    size_t next = 0;
    for(auto _ : state)
    {
        simple::Url url;
        benchmark::DoNotOptimize(simple::Url::parse(URLS[next++ % URLS.size()], url));
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}

void UrlParse_Curl(benchmark::State& state)
{
    CURLU* handle = curl_url();
    size_t next = 0;
    for(auto _ : state)
    {
        if(curl_url_set(handle, CURLUPART_URL, URLS[next++ % URLS.size()].c_str(), 0) != CURLUE_OK)
        {
            state.SkipWithError("libcurl refused a URL");
            break;
        }
        for(CURLUPart part : PARTS)
        {
            char* text = nullptr;
            curl_url_get(handle, part, &text, CURLU_DEFAULT_PORT);
            benchmark::DoNotOptimize(text);
            curl_free(text);
        }
    }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(UrlParse_Quorvel);
BENCHMARK(UrlParse_Curl);
