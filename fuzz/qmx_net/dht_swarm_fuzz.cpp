// A DHT node that looks up a node, joins a swarm (private, so "pspn" is checked) and connects to
// another, fed each input as one datagram from a source that changes with every input. The swarms'
// addresses are twenty 'H' and twenty 'G' bytes, the lookup's twenty 'L', so that inputs naming
// them reach the swarm handlers. A reply's 9-byte "t" gets the node's current token and its index
// is kept small, so that replies reach the transactions; the clock moves every few inputs so that
// the transactions step, publish and expire.
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
jxq::DhtAddress Filled(char c)
{
    jxq::DhtAddress a;
    std::memset(a.Bytes, c, sizeof(a.Bytes));
    return a;
}

struct Node
{
    fabric::Fabric net{5};
    jxq::NetworkServiceCore* core;
    std::vector<std::unique_ptr<fabric::RawSocket>> sources;
    jxq::NetworkAddress v4 = fabric::Endpoint("10.0.0.1", 6881), v6 = fabric::Endpoint("fd00::1", 6882);
    uint32_t inputs = 0;

    Node()
    {
        core = &net.AddCore(net.AddHost({"10.0.0.1/8", "fd00::1"}));
        jxq::DhtAddress id;
        id.RandomFromSeed(21);
        core->Start("fuzz", 6881, id, jxq::NETSVC_DHT | jxq::NETSVC_HOB);
        for(int i = 0; i < 8; i++)
        {
            fabric::Host& h =
                net.AddHost({"10.0.1." + std::to_string(i + 1) + "/8", "fd00::1:" + std::to_string(i + 1)});
            for(int family : {AF_INET, AF_INET6})
            {
                sources.push_back(std::make_unique<fabric::RawSocket>(*h.Seam().transport));
                sources.back()->Open(family, uint16_t(7000 + i));
            }
        }
        jxq::MainlineDHT& dht = *core->GetDHT();
        dht.StartFindingNode(Filled('L'));
        dht.StartJoinPrivateSwarm(Filled('H'), Filled('P'), 4);
        dht.StartJoinSwarm(Filled('J'), 2);
        dht.StartConnSwarm(Filled('G'), 3);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Node* node = new Node; // lives to the end of the process, as the fuzzer does
    std::string datagram(reinterpret_cast<const char*>(data), size);
    size_t t = datagram.find("1:t9:");
    if(t != std::string::npos && t + 10 <= datagram.size())
    {
        jxq::MainlineDHT::DhtPacket current;
        node->core->GetDHT()->CopyFindSelfQuery(current);
        std::memcpy(&datagram[t + 6], current.Data() + jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT + 1,
                    2);
        datagram[t + 8] = char(uint8_t(datagram[t + 8]) % 3);
        datagram[t + 9] = 0;
    }
    uint32_t k = node->inputs++ % uint32_t(node->sources.size());
    if(!datagram.empty())
        node->sources[k]->SendTo(datagram, k % 2 ? node->v6 : node->v4);
    node->net.Deliver(1);
    if(node->inputs % 8 == 0)
        node->net.Run(1000);
    return 0;
}
