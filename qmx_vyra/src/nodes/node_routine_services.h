#pragma once
// osn::NodeRoutineServices: what the node's tick and wake-up drive in the user's later modules:
// the account migration's and the peer tunnels' ticks, the device service's wake-up, the
// discovery app's cloud configuration and the device service's report. The signed-in user's
// modules give the node theirs (node_routine.h) through SetRoutineServices; without one, as while
// nobody is signed in, the node skips these duties.
//
// Threads: OnSecond and GetDiscoveryCloudConfig on the core's ticking thread; OnAwaken and
// GetDevicesReport on C-call and console threads.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <string>

namespace osn
{
class NodeRoutineServices
{
public:
    // Once per second, with the seconds since the core started.
    virtual void OnSecond(uint32_t second) = 0;
    // The device woke up: an active device service marks itself and broadcasts the device's state.
    virtual void OnAwaken() = 0;
    // The cloud client configuration of the discovery app; empty for none.
    virtual std::string GetDiscoveryCloudConfig() const = 0;
    virtual void GetDevicesReport(rt::String& out) const = 0;

protected:
    ~NodeRoutineServices() = default;
};
} // namespace osn
