/*
 * Bridges the cloud client and the relay core: questions are answered from live relay state, and
 * fetched bytes are passed on to a swarm, with nothing cached here.
 */
#include "qmx_net/src/mrc/mrc_cloud_relay_host.h"

#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
bool MrcCloudRelayHost::IsBridgeMode()
{
    const GossipDataPropagation* gossip = _relay.GetCore().GetGossipData();
    // A core without a gossip layer counts as not being in bridge mode.
    return gossip && gossip->IsBridgeMode();
}

int64_t MrcCloudRelayHost::GetLastMessageRecvTime() { return _relay.LastMessageRecvTM(); }

void MrcCloudRelayHost::OnMessageRecv(const DhtAddress& swarm, std::string_view message)
{
    // The bytes are viewed in place, so the length must travel beside the pointer.
    const auto* m = reinterpret_cast<const MrcMessage*>(message.data());
    const uint32_t length = uint32_t(message.size());
    MrcMessageRelaySwarm& main = _relay.GetMainSwarm();
    if(swarm == main.GetAddress())
        main._OnRecvFromCloud(m, length, MrcRecvContext::SOURCE_CLOUD);
    else if(MessageRelayCore::SwarmRef extended = _relay.GetExtendedSwarms().Get(swarm, false))
        extended->_OnRecvFromCloud(m, length, MrcRecvContext::SOURCE_CLOUD);
}
} // namespace jxq
