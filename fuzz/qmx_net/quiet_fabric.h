#pragma once
// What the network fuzz targets share: a fabric that logs and traces nothing, since a fuzzer runs
// millions of inputs, and the common case of one core on a host of its own.
#include "Nubo/core/os/log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"

#include <cstdint>
#include <cstring>

namespace fuzz
{
inline void Quiet(fabric::Fabric& net)
{
    os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {}, nullptr);
    net.tracing = false;
}

// One core at 10.0.0.1, port 5000, started with the modules given.
struct OneCore
{
    fabric::Fabric net{1};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));

    explicit OneCore(uint32_t modules)
    {
        Quiet(net);
        core.Start("a", 5000, {}, modules);
    }
    // Joins the swarm whose address is the letter repeated, under the name given.
    uint32_t Join(char letter, const char* name)
    {
        jxq::DhtAddress swarm;
        std::memset(swarm.Bytes, letter, jxq::DhtAddress::LEN);
        return core._GetSwarmBroadcast()->Join(swarm, 8, name);
    }
};
} // namespace fuzz
