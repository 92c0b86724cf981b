// The core's dispatcher on whole datagrams, relaying and masking on: a bare socket on host A sends
// the input to a core on host B, which relays for others to a core on host C; the first byte picks
// the sender's family and whether B also re-dispatches the input as an embedded packet.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <string>

namespace
{
constexpr uint16_t PORT = 5000;

struct Network
{
    fabric::Fabric net{1};
    fabric::Host& a = net.AddHost({"198.51.100.1/24", "2001:db8::1"});
    fabric::Host& b = net.AddHost({"198.51.100.2/24", "2001:db8::2"});
    fabric::Host& c = net.AddHost({"203.0.113.3/24", "2001:db8::3"});
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    jxq::NetworkServiceCore& cc = net.AddCore(c);
    fabric::RawSocket raw4{*a.Seam().transport}, raw6{*a.Seam().transport};

    Network()
    {
        fuzz::Quiet(net);
        cb.Start("b", PORT, {}, jxq::NETSVC_PBC | jxq::NETSVC_HOB);
        cc.Start("c", PORT, {}, jxq::NETSVC_HOB);
        cb._SetUPnPExternalAddress(fabric::Endpoint("198.51.100.2", PORT).v4);
        for(int kind = 0x31; kind < 256; kind++)
        {
            cb.SetPacketOnRecvCallBack(uint8_t(kind), this, &Network::OnPacket);
            cc.SetPacketOnRecvCallBack(uint8_t(kind), this, &Network::OnPacket);
        }
        raw4.Open(AF_INET);
        raw6.Open(AF_INET6);
    }
    void OnPacket(const void* data, uint32_t length, const jxq::PacketRecvContext& context)
    {
        fuzz::Check(length > 0 && length <= jxq::NetworkServiceCore::DATAGRAM_MAX);
        fuzz::Check(static_cast<const uint8_t*>(data)[0] > 0x30);
        fuzz::Check(context.sender.IsIPv4() || context.sender.IsIPv6());
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    if(size == 0)
        return 0;
    std::string datagram(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool v6 = data[0] & 1;
    if(v6)
        n.raw6.SendTo(datagram, fabric::Endpoint("2001:db8::2", PORT + 1));
    else
        n.raw4.SendTo(datagram, fabric::Endpoint("198.51.100.2", PORT));
    if((data[0] & 2) && datagram.size() <= jxq::NetworkServiceCore::DATAGRAM_MAX)
    {
        jxq::PacketRecvContext carrier, inner;
        carrier.sender = fabric::Endpoint("198.51.100.9", 9);
        inner.sender = fabric::Endpoint("198.51.100.1", 1);
        inner.outer = &carrier;
        n.cb.OnRecv(datagram.data(), uint32_t(datagram.size()), inner);
    }
    n.net.Deliver(20);
    return 0;
}
