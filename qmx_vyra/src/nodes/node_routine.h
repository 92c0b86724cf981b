#pragma once
// osn::NodeRoutine: the node's routine services (node_routine_services.h) over the user's modules.
// Each second the account migration steps, for the node's whole life, since a new device migrates
// before anyone signs in; from the end of a sign-in to the start of the sign-out the peer tunnels
// also get their count of seconds, a wake-up has device sync broadcast at once, the console's
// device report is the device list's and the cloud client's configuration is discovery's. The modules it
// calls do nothing while stopped, so a tick still under way as a sign-out begins is harmless.
//
// Threads: as NodeRoutineServices says; SetUserRunning from the sign-in and sign-out steps.
// On failure: nothing to report.
#include "qmx_vyra/src/nodes/node_routine_services.h"

#include <atomic>

namespace osn
{
class NodeUserModules;

class NodeRoutine final : public NodeRoutineServices
{
public:
    explicit NodeRoutine(NodeUserModules& modules) : _modules(modules) {}

    void SetUserRunning(bool running) { _user_running.store(running); }

    void OnSecond(uint32_t second) override;
    void OnAwaken() override;
    // The discovery app's, from the system-alert account's order list.
    std::string GetDiscoveryCloudConfig() const override;
    void GetDevicesReport(rt::String& out) const override;

private:
    NodeUserModules& _modules;
    std::atomic<bool> _user_running{false};

    void _AccountMigrationSecond();
};
} // namespace osn
