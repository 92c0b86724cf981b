// The 'b' handler on any packet: for a joined swarm the inner packet goes back to the dispatcher,
// whose receivers must only see what lies inside the input.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

namespace
{
struct Network : fuzz::OneCore
{
    size_t limit = 0;

    Network() : fuzz::OneCore(jxq::NETSVC_SMB)
    {
        Join('S', "s");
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
