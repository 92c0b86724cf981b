// LAN discovery's handler on whole packets: the input goes to a LAN discovery core straight from
// a local peer and, once more, from a stranger outside the subnet; the cores tick between.
#include "Nubo/core/os/log.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

namespace
{
struct Network
{
    fabric::Fabric net{1};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);

    Network()
    {
        os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {},
                                          nullptr);
        net.tracing = false;
        ca.Start("a", 5000, {}, jxq::NETSVC_LSM | jxq::NETSVC_GNT);
        cb.Start("b", 5000, {}, jxq::NETSVC_LSM | jxq::NETSVC_GNT);
        net.Run(1000);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    std::vector<uint8_t> packet(data, data + size);
    if(packet.size() >= 12)
    {
        // Most inputs should pass the header check to reach the handlers.
        packet[0] = 'l', packet[1] = 1;
        uint64_t id = jxq::LocalSwarm::_AppName;
        std::memcpy(&packet[4], &id, sizeof(id));
    }
    for(const char* from : {"10.0.0.2", "192.0.2.9"})
    {
        jxq::PacketRecvContext context;
        context.sender = fabric::Endpoint(from, 5000);
        n.ca._GetLocalSwarm()->_OnRecv(packet.data(), uint32_t(packet.size()), context);
    }
    n.net.Run(100);
    fuzz::Check(n.ca._GetLocalSwarm()->GetPeerCount() <= 2);
    return 0;
}
