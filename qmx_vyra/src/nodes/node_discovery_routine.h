#pragma once
// osn::NodeDiscoveryRoutine: the node's routine services as the discovery app fills them: each
// minute's cloud client configuration is the discovery app's (from the system-alert account's
// order list). The migration's tick, the device service's wake-up and its report belong to the
// modules that own them and do nothing here.
//
// Threads: GetDiscoveryCloudConfig on the core's ticking thread; the discovery app locks for
// itself.
// On failure: an empty configuration, which the tick does not hand on.
#include "qmx_vyra/src/apps/discovery/discovery_app.h"
#include "qmx_vyra/src/nodes/node_routine_services.h"

namespace osn
{
class NodeDiscoveryRoutine final : public NodeRoutineServices
{
public:
    explicit NodeDiscoveryRoutine(DiscoveryApp& discovery) : _discovery(discovery) {}

    void OnSecond(uint32_t) override {}
    void OnAwaken() override {}
    std::string GetDiscoveryCloudConfig() const override { return _discovery.CloudConfig(); }
    void GetDevicesReport(rt::String&) const override {}

private:
    DiscoveryApp& _discovery;
};
} // namespace osn
