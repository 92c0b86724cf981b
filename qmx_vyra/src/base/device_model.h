#pragma once
// The device model code this machine reports about itself: a laptop when it has a battery.
//
// Threads: any; the answer is computed at the first call and kept (every thread computes the same).
#include "qmx_vyra/src/nodes/lib_api.h"

namespace osn
{
osn_device_model GetCurrentDeviceModel();
} // namespace osn
