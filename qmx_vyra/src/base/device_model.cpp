/*
 * Asks the power state once, in a static initialiser that C++ runs under its own guard, and keeps
 * the answer.
 */
#include "qmx_vyra/src/base/device_model.h"

#include "Nubo/core/os/sysinfo.h"

namespace osn
{
osn_device_model GetCurrentDeviceModel()
{
    static const osn_device_model model = []
    {
        bool has_battery = false, on_mains = false;
        os::GetPowerState(&has_battery, &on_mains);
        return has_battery ? osne_device_macbook : osne_device_mac;
    }();
    return model;
}
} // namespace osn
