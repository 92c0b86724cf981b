#pragma once
// jxq::MrcCloudRelayHost: the relay core as the cloud client's host. Fetched messages go to the
// main swarm when the address is its own, else to the extended swarm of that address when this
// node has one (none is made for them), as cloud deliveries with source 5; the quiet time is the
// main swarm's last push from a peer, and bridge mode is the gossip data layer's flag. The root
// URL comes from the source its owner gives (the gossip layer's cloud configuration).
//
// Threads: called on the cloud client's fetch thread; the swarms lock for themselves.
// On failure: a message for a swarm this node does not have is dropped.
#include "qmx_net/src/mrc/mrc_cloud_client.h"

#include <functional>
#include <string>

namespace jxq
{
class MessageRelayCore;

class MrcCloudRelayHost final : public MrcCloudHost
{
public:
    using RootUrl = std::function<std::string()>;

    MrcCloudRelayHost(MessageRelayCore& relay, RootUrl root_url)
        : _relay(relay), _root_url(std::move(root_url))
    {
    }

    std::string GetCloudRootUrl() override { return _root_url ? _root_url() : std::string(); }
    bool IsBridgeMode() override;
    int64_t GetLastMessageRecvTime() override;
    void OnMessageRecv(const DhtAddress& swarm, std::string_view message) override;

private:
    MessageRelayCore& _relay;
    RootUrl _root_url;
};
} // namespace jxq
