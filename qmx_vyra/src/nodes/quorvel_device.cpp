// The device's settings as the node keeps them: the push token and the network switches.
#include "qmx_net/src/mrc/mrc_cloud_client.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn
{
// Copies exactly length bytes, zero bytes included, and replaces the previous token whole.
void QuorvelFullNode::SetPushIdentifier(const uint8_t* token, uint32_t length)
{
    os::CriticalSection::Holder hold(_device_lock);
    _push_identifier.assign(reinterpret_cast<const char*>(token), length);
}

std::string QuorvelFullNode::GetPushIdentifier() const
{
    os::CriticalSection::Holder hold(_device_lock);
    return _push_identifier;
}

// Replaces the whole set, gossip words included. The lock covers just the copy, so the relay's
// cloud client and the store are called without it. Whichever of them is absent is skipped, and
// the values stay recorded for GetNetworkSwitches.
void QuorvelFullNode::ApplyNetworkSwitches(const NetworkSwitches& switches)
{
    {
        os::CriticalSection::Holder hold(_device_lock);
        _switches = switches;
    }
    if(jxq::MrcMessageCloudClient* cloud = GetRelayCloudBackup())
    {
        cloud->upload_switch = switches.cloud_upload;
        cloud->download_switch = switches.cloud_download;
    }
    if(ReplicatedStore* store = GetReplicatedStore())
        store->SetBroadcast(switches.store_broadcast);
}

void QuorvelFullNode::SetGossipSwitchWords(const uint8_t words[3][4])
{
    os::CriticalSection::Holder hold(_device_lock);
    // The size comes from the destination: words is a pointer here, and its sizeof would be a
    // pointer's size.
    std::memcpy(_switches.gossip, words, sizeof(_switches.gossip));
}

NetworkSwitches QuorvelFullNode::GetNetworkSwitches() const
{
    os::CriticalSection::Holder hold(_device_lock);
    return _switches;
}
} // namespace osn
