#pragma once
// jxq::MrcSwarmCloudSide: the main relay swarm as its hourly cloud backup sees it
// (mrc_cloud_relay_side.h): the store's clock and messages, downloaded packets entering as cloud
// deliveries (source 5), complete hours reported to the swarm's hour table. The "msg" URL is the
// root URL its owner gives (the gossip layer's cloud configuration) followed by "msg".
//
// Threads: any; the swarm and its store lock for themselves.
// On failure: a root URL that is empty gives an empty repository URL, which stops the backup.
#include "qmx_net/src/mrc/mrc_cloud_relay_side.h"
#include "qmx_net/src/mrc/mrc_swarm.h"

#include <functional>
#include <string>

namespace jxq
{
class MrcSwarmCloudSide final : public MrcCloudRelaySide
{
public:
    using RootUrl = std::function<std::string()>;

    MrcSwarmCloudSide(MrcMessageRelaySwarm& swarm, RootUrl root_url)
        : _swarm(swarm), _root_url(std::move(root_url))
    {
    }

    std::string GetRepoUrl() override
    {
        const std::string root = _root_url ? _root_url() : std::string();
        return root.empty() ? root : root + "msg";
    }
    int64_t GetNowSeconds() override { return _swarm.GetStore().GetNow() / 1000; }
    void Search(int64_t from_ms, int64_t to_ms, const Found& found) override
    {
        _swarm.GetStore().Search(from_ms, to_ms, nullptr, found);
    }
    void OnCloudMessage(const MrcMessage* message, uint32_t length) override
    {
        _swarm._OnRecvFromCloud(message, length, MrcRecvContext::SOURCE_CLOUD);
    }
    void OnCloudHourSynced(int64_t start) override { _swarm.ReportCloudSyncComplete(start); }

private:
    MrcMessageRelaySwarm& _swarm;
    RootUrl _root_url;
};
} // namespace jxq
