#pragma once
// fabric::SubnetOfThree: three hosts on 10.0.0.0/24 (10.0.0.1 to .3), one core on each, not
// started; a base for fixtures of LAN protocols.
//
// Threads: the test thread's, as the fabric's.
// On failure: nothing fails here.
#include "tests/qmx_net/fabric/fabric.h"

namespace fabric
{
struct SubnetOfThree
{
    explicit SubnetOfThree(uint64_t seed) : net(seed) {}

    Fabric net;
    Host& a = net.AddHost({"10.0.0.1/24"});
    Host& b = net.AddHost({"10.0.0.2/24"});
    Host& c = net.AddHost({"10.0.0.3/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    jxq::NetworkServiceCore& cc = net.AddCore(c);
};
} // namespace fabric
