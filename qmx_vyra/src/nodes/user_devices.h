#pragma once
// osn::UserDevices: the signed-in user's other devices as the C calls see them: the list (this
// device first), one device's record, archiving a device, ordering one to sign out, and how many
// are online. The node reaches it through SetUserDevices; until the device service is given, the
// device calls answer as for a user with no devices.
//
// Threads: every member from C-call threads at once, while a user is signed in.
// On failure: GetDeviceInfo answers false for an unknown device.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/nodes/lib_api_device.h"

#include <cstdint>
#include <vector>

namespace osn
{
class UserDevices
{
public:
    virtual void Populate(std::vector<osn_device_info>& out) const = 0;
    virtual bool GetDeviceInfo(const jxq::DhtAddress& device, osn_device_info& out) const = 0;
    virtual void Archive(const jxq::DhtAddress& device) = 0;
    virtual void RemoteLogout(const jxq::DhtAddress& device) = 0;
    virtual uint32_t GetOnlineCount() const = 0;

protected:
    ~UserDevices() = default;
};
} // namespace osn
