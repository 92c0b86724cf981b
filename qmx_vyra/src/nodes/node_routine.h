#pragma once
// osn::NodeRoutine: the signed-in user's part of the node's routine (node_routine_services.h).
// Each second it gives the peer tunnels their count of seconds; a wake-up has device sync
// broadcast at once; the console's device report is the device list's. The node holds it from
// the end of a sign-in to the start of the sign-out. The modules it calls do nothing while
// stopped, so a tick still under way as a sign-out begins is harmless.
//
// Threads: as NodeRoutineServices says.
#include "qmx_vyra/src/nodes/node_routine_services.h"
#include "qmx_vyra/src/replica/my_devices/my_devices.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

namespace osn
{
class NodeRoutine final : public NodeRoutineServices
{
public:
    NodeRoutine(PeerTunnelsCore& tunnels, MyDevices& devices) : _tunnels(tunnels), _devices(devices) {}

    void OnSecond(uint32_t second) override
    {
        _tunnels.OnTick(second);
        // The account migration's second tick joins here.
    }
    void OnAwaken() override { _devices.Awaken(); }
    // The discovery app's cloud configuration joins here; none until then.
    std::string GetDiscoveryCloudConfig() const override { return {}; }
    void GetDevicesReport(rt::String& out) const override { _devices.GetStateReport(out); }

private:
    PeerTunnelsCore& _tunnels;
    MyDevices& _devices;
};
} // namespace osn
