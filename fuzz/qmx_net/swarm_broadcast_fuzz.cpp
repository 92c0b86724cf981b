// The 'b' handler on any packet: for a joined swarm the inner packet goes back to the dispatcher,
// whose receivers must only see what lies inside the input.
#include "Nubo/core/os/log.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <cstring>

namespace
{
struct Network
{
    fabric::Fabric net{1};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    size_t limit = 0;

    Network()
    {
        os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {},
                                          nullptr);
        net.tracing = false;
        core.Start("a", 5000, {}, jxq::NETSVC_SMB);
        jxq::DhtAddress swarm;
        std::memset(swarm.Bytes, 'S', jxq::DhtAddress::LEN);
        core._GetSwarmBroadcast()->Join(swarm, 8, "s");
        for(int kind = 0x31; kind < 256; kind++)
            if(kind != 'b')
                core.SetPacketOnRecvCallBack(uint8_t(kind), this, &Network::OnPacket);
    }
    void OnPacket(const void*, uint32_t length, const jxq::PacketRecvContext&)
    {
        fuzz::Check(length <= limit);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    std::vector<uint8_t> packet(data, data + size);
    if(!packet.empty())
        packet[0] = 'b';
    n.limit = size;
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0.2", 5000);
    n.core._GetSwarmBroadcast()->_OnRecv(packet.data(), uint32_t(packet.size()), context);
    return 0;
}
