#pragma once
// mlt_test::TunnelFabric: two nodes A and B (and a relaying node R) on the datagram fabric, each
// core with a TunnelRouter, and one tunnel on each side of the same uid and key. Each host has
// `paths` addresses, one per subnet 10.0.k.0/24 shared by A and B, so A and B can hold up to that
// many distinct direct paths; R sits on 10.0.1.0/24 too and relays for others.
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/mlt/tunnel_events.h"
#include "tests/qmx_net/mlt/tunnel_router.h"

#include <memory>
#include <string>

namespace mlt_test
{
constexpr uint16_t PORT = 5000;

inline sec::DataBlock<32, false> TestUid()
{
    sec::DataBlock<32, false> uid;
    for(uint32_t i = 0; i < 32; i++)
        uid.Bytes[i] = uint8_t(0x30 + i);
    return uid;
}
inline sec::DataBlock<32, true> TestKey()
{
    sec::DataBlock<32, true> key;
    for(uint32_t i = 0; i < 32; i++)
        key.Bytes[i] = uint8_t(0xA0 + i);
    return key;
}

inline std::string PathAddress(uint32_t path, uint32_t host)
{
    return "10.0." + std::to_string(path) + "." + std::to_string(host);
}

class TunnelFabric
{
public:
    explicit TunnelFabric(uint64_t seed, uint32_t paths = 1) : net(seed)
    {
        for(uint32_t k = 1; k <= paths; k++)
        {
            a.Add(PathAddress(k, 1) + "/24");
            b.Add(PathAddress(k, 2) + "/24");
        }
        r.Add(PathAddress(1, 9) + "/24");
        r.Add("10.9.0.9/24");
        start_ok = ca.Start("a", PORT, {}, 0) && cb.Start("b", PORT, {}, 0) &&
                   cr.Start("r", PORT, {}, jxq::NETSVC_PBC);
        ta = Make(ca, ea, 3, router_a);
        tb = Make(cb, eb, 7, router_b);
    }

    std::shared_ptr<jxq::MLT_Tunnel> Make(jxq::NetworkServiceCore& core, TunnelEvents& events,
                                          uint32_t handle, TunnelRouter& router)
    {
        jxq::MLT_TunnelCreateInfo info;
        info.app_id = 9;
        info.tunnel_uid = TestUid();
        info.cipher_key = TestKey();
        info.event_handler = &events;
        auto tunnel = std::make_shared<jxq::MLT_Tunnel>(&core, info, handle, rt::String_Ref("conn"));
        router.Add(tunnel);
        return tunnel;
    }

    // B's (or A's) endpoint on path k.
    static jxq::NetworkAddress B(uint32_t k = 1) { return fabric::Endpoint(PathAddress(k, 2), PORT); }
    static jxq::NetworkAddress A(uint32_t k = 1) { return fabric::Endpoint(PathAddress(k, 1), PORT); }
    static jxq::NetworkAddress R() { return fabric::Endpoint(PathAddress(1, 9), PORT); }

    // A opens the direct path k; true once both ends are connected (within 2 s).
    bool ConnectDirect(uint32_t k = 1)
    {
        ta->CreateLinkAndSendHandshake(B(k), nullptr);
        for(int i = 0; i < 40 && !(ta->GetState() == jxq::MLT_Tunnel::STATE_CONNECTED &&
                                   tb->GetState() == jxq::MLT_Tunnel::STATE_CONNECTED);
            i++)
            net.Run(50);
        return ta->GetState() == jxq::MLT_Tunnel::STATE_CONNECTED &&
               tb->GetState() == jxq::MLT_Tunnel::STATE_CONNECTED;
    }

    fabric::Fabric net;
    fabric::Host& a = net.AddHost({});
    fabric::Host& b = net.AddHost({});
    fabric::Host& r = net.AddHost({});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    jxq::NetworkServiceCore& cr = net.AddCore(r);
    bool start_ok = false;
    TunnelEvents ea, eb;
    TunnelRouter router_a{ca}, router_b{cb};
    std::shared_ptr<jxq::MLT_Tunnel> ta, tb;
};
} // namespace mlt_test
