#pragma once
// The whole chain a player's video request runs through: a core on 127.0.0.1 with swarm broadcast
// and gossip data, so with the file exchange (its store a RocksDB folder) and the video server;
// the gossip layer's own cloud client; and the episode's data host, an HTTPS service on 127.0.0.1
// whose certificate the test PKI issued. The host serves "episode_data.json" and each chunk as
// "<k>.data", enciphered, with its first and last pieces scrambled as cloud copies are.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/src/gdp/cloud_blob_service.h"
#include "tests/qmx_net/src/gdp/cloud_client_stand_ins.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"

#include <map>
#include <string>

namespace evss_test
{
class ChainWorld
{
public:
    // Qualities by name, each with the extra members of its description; the chunks are served
    // under the episode's folder on the host unless the host keeps none.
    ChainWorld(const std::string& show_id, int number,
               const std::map<std::string, const ChunkedVideo*>& qualities,
               const std::map<std::string, std::string>& extras = {}, bool host_chunks = true)
        : _episode("/" + show_id + "/" + std::to_string(number) + "/")
    {
        std::string video;
        for(const auto& [name, quality] : qualities)
        {
            auto extra = extras.find(name);
            video += std::string(video.empty() ? "" : ",") + "\"" + name +
                     "\":" + quality->Quality(extra == extras.end() ? "" : extra->second);
            for(const nfx_test::File& chunk : quality->chunks)
                if(host_chunks)
                    host.PutBlob(ChunkPath(chunk), nfx_test::CloudCopy(chunk.stored));
        }
        host.PutBlob(_episode + "episode_data.json", "{\"info\":{\"show_id\":\"" + show_id +
                                                         "\",\"number\":" + std::to_string(number) +
                                                         ",\"duration\":1000},\"video\":{" + video + "}}");
        ok = core.Start("evss", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP) && core.GetGossipData() &&
             core.GetGossipData()->CloudClient_SetConfig(host.Config({"127.0.0.1"})) &&
             core.GetGossipData()->CloudClient_Init(&_cloud_stores) && core.GetNetFileX()->Init(&_rocks) &&
             (server = core.GetVideoServer()) && server->Init(0);
    }
    ~ChainWorld()
    {
        if(core.GetGossipData())
            core.GetGossipData()->CloudClient_Term();
        core.Stop();
    }
    ChainWorld(const ChainWorld&) = delete;
    ChainWorld& operator=(const ChainWorld&) = delete;

    std::string DataHost() const { return host.Url("127.0.0.1", "/"); }
    std::string ChunkPath(const nfx_test::File& chunk) const
    {
        return _episode + UrlSafeBase64(chunk.hash) + ".data";
    }

    gdp_test::CloudBlobService host;
    bool ok = false;

private:
    const std::string _episode;
    gdp_test::LastingStores _cloud_stores;
    nfx_test::RocksNfxFactory _rocks;
    jxq::SystemSeam _system;

public:
    jxq::NetworkServiceCore core{_system.Get()};
    jxq::EmbeddedVideoStreamingServer* server = nullptr;
};
} // namespace evss_test
