#pragma once
// One device of the node's tests: a core of the datagram fabric and a started node over it, with
// its folders (data, cache, downloads, keychain) under the test's. Replays of stored messages
// after a sign-in wait, since they would run beside the test on a thread of their own.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vyra_testing
{
inline constexpr uint32_t DEVICE_MASK = jxq::NETSVC_DHT | jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC;

struct Device
{
    fabric::Host& host;
    jxq::NetworkServiceCore& core;
    osn::QuorvelEvents events;
    std::unique_ptr<osn::QuorvelFullNode> node;

    // Devices that must find each other on their own add LAN discovery to the mask.
    Device(fabric::Fabric& net, const testing_support::TempFolder& temp, const std::string& name,
           const std::string& address, uint32_t mask = DEVICE_MASK)
        : host(net.AddHost({address + "/24"})), core(net.AddCore(host))
    {
        jxq::DhtAddress id;
        id.RandomFromSeed(uint32_t(address.back()));
        EXPECT_TRUE(core.Start(rt::String_Ref(name), 5000, id, mask));
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / (name + "/keychain"));
        EXPECT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / (name + "/data"),
                               temp / (name + "/cache"), temp / (name + "/download"), 6,
                               osn::MODULE_REPLAY_POSTPONED));
    }
    ~Device()
    {
        node->Term();
        core.Stop();
    }
    osn::UserSessions& Sessions() { return node->GetUserSessions(); }
    osn::LocalUser& User() { return node->GetLocalUser(); }
};
} // namespace vyra_testing
