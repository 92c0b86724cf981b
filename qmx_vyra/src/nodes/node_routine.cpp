/*
 * Passes the node's ticks, wake-ups and queries to the user's modules while the running flag is
 * set; otherwise the queries leave the report untouched or give an empty configuration.
 */
#include "qmx_vyra/src/nodes/node_routine.h"

#include "qmx_vyra/src/nodes/node_user_modules.h"

namespace osn
{
void NodeRoutine::OnSecond(uint32_t second)
{
    if(_user_running.load())
        _modules.GetPeerTunnels().OnTick(second);
    // Stands outside the flag's test because migration must step without a signed-in user.
    _AccountMigrationSecond();
}

void NodeRoutine::OnAwaken()
{
    if(_user_running.load())
        _modules.GetDeviceSync().GetDevices().Awaken();
}

void NodeRoutine::GetDevicesReport(rt::String& out) const
{
    if(_user_running.load())
        _modules.GetDeviceSync().GetDevices().GetStateReport(out);
}

std::string NodeRoutine::GetDiscoveryCloudConfig() const
{
    return _user_running.load() ? _modules.GetChatModules().discovery.CloudConfig() : std::string();
}

void NodeRoutine::_AccountMigrationSecond() { _modules.GetAccountMigration().OnSecond(); }
} // namespace osn
