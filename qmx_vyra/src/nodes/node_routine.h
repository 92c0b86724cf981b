#pragma once
// osn::NodeRoutine: the node's routine services (node_routine_services.h) over the user's
// modules: each second the account migration's step.
//
// Threads: as NodeRoutineServices.
// On failure: nothing to report.
#include "qmx_vyra/src/nodes/node_routine_services.h"

namespace osn
{
class NodeUserModules;

class NodeRoutine final : public NodeRoutineServices
{
public:
    explicit NodeRoutine(NodeUserModules& modules) : _modules(modules) {}

    void OnSecond(uint32_t second) override;
    void OnAwaken() override {}
    std::string GetDiscoveryCloudConfig() const override { return {}; }
    void GetDevicesReport(rt::String&) const override {}

private:
    NodeUserModules& _modules;

    void _AccountMigrationSecond();
};
} // namespace osn
