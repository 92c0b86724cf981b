#pragma once
// A node on one core of the datagram fabric with a user signed in from seed bytes 0x41 (as
// vyra_testing::TestUser makes users) and the user of 0x42 as an established contact, in master
// mode, for the fuzz targets and benchmarks of the message road. Without gtest: a step that fails
// ends the process.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vyra_testing
{
struct SignedInNode
{
    static constexpr uint8_t USER_SEED = 0x41, CONTACT_SEED = 0x42;
    static constexpr uint32_t MASK = jxq::NETSVC_DHT | jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC;

    testing_support::TempFolder temp;
    fabric::Fabric net{51};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    std::unique_ptr<osn::QuorvelFullNode> node;
    osn_contact contact = 0;

    SignedInNode()
    {
        jxq::DhtAddress id;
        id.RandomFromSeed(1);
        Require(core.Start(rt::String_Ref("road"), 5000, id, MASK));
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
        Require(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, osn::MODULE_REPLAY_POSTPONED));
        jxq::MrcRootSecretSeed seed;
        std::memset(seed.Bytes, USER_SEED, sizeof(seed.Bytes));
        Require(node->GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
        node->GetUserSessions().SocialViewMasterMode(true);
        contact = osn_contact(node->GetContacts()._InsertContact(MakePerson(*node, CONTACT_SEED, 3))->Handle);
        node->UpdateContactPoints(true);
    }
    ~SignedInNode()
    {
        node->Term();
        core.Stop();
    }
    static void Require(bool holds)
    {
        if(!holds)
            std::abort();
    }
};
} // namespace vyra_testing
