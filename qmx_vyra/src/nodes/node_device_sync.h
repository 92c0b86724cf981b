#pragma once
// osn::NodeDeviceSync: device sync for the node's signed-in user. At sign-in it takes the
// device's id from the user store's "runtime" family ("device_uid", made once), derives the
// account's device secret from the user's key and a fixed label, joins the account's device
// swarm and becomes the node's device service; at sign-out it leaves the swarm. What the other
// devices report of their access points goes to the peer tunnels as the user's own devices
// (contact 0).
//
// Threads: Init and Term on the sign-in thread; the rest as osn::MyDevices says.
// On failure: Init answers false when the user has no key or the swarm cannot be joined; the
// node goes on without device sync.
#include "qmx_vyra/src/replica/my_devices/device_swarm.h"
#include "qmx_vyra/src/replica/my_devices/my_devices.h"

namespace osn
{
class PeerTunnelsCore;
class QuorvelFullNode;

class NodeDeviceSync final : public DeviceSyncHost
{
public:
    // The label every device of the system derives the device secret with.
    static constexpr const char* SECRET_LABEL = "qv.devices";

    NodeDeviceSync(QuorvelFullNode& node, PeerTunnelsCore& tunnels);
    ~NodeDeviceSync() { Term(); }

    bool Init();
    void Term();
    MyDevices& GetDevices() { return _devices; }

    int64_t GetNetworkTime() const override;
    ext::RocksDB* GetRuntimeStore() override;
    void Broadcast(const std::string& packet) override { _swarm.Broadcast(packet); }
    void PushEvent(osn_event event) override;
    void OnAccessPointsObserved(const jxq::DhtAddress& device, const jxq::NodeAccessPoints& aps,
                                int64_t time) override;
    bool GetNodeAccessPoints(jxq::NodeAccessPoints& out) override;
    void ClearAutoLogin() override;

private:
    QuorvelFullNode& _node;
    PeerTunnelsCore& _tunnels;
    MyDevices _devices{*this};
    DeviceSwarm _swarm;

    jxq::DhtAddress _DeviceId();
};
} // namespace osn
