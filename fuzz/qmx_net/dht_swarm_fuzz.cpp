// A DHT node that looks up a node, joins a private and a public swarm and connects to another,
// fed each input as one datagram (dht_fuzz_node.h). The transactions' addresses are twenty 'L'
// (the lookup), 'H' (private, so "pspn" is checked), 'J' and 'G' bytes, so that inputs naming them
// reach the swarm handlers; a reply's index is kept below 3, so that it names a transaction.
#include "fuzz/qmx_net/dht_fuzz_node.h"

namespace
{
jxq::DhtAddress Filled(char c)
{
    jxq::DhtAddress a;
    std::memset(a.Bytes, c, sizeof(a.Bytes));
    return a;
}

dht_fuzz::Node* MakeNode()
{
    auto* node = new dht_fuzz::Node(5, 21, jxq::NETSVC_DHT | jxq::NETSVC_HOB);
    jxq::MainlineDHT& dht = *node->core->GetDHT();
    dht.StartFindingNode(Filled('L'));
    dht.StartJoinPrivateSwarm(Filled('H'), Filled('P'), 4);
    dht.StartJoinSwarm(Filled('J'), 2);
    dht.StartConnSwarm(Filled('G'), 3);
    return node;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static dht_fuzz::Node* node = MakeNode(); // lives as long as the fuzzer
    std::string datagram(reinterpret_cast<const char*>(data), size);
    const size_t t = node->PatchToken(datagram);
    if(t != std::string::npos && t + 5 <= datagram.size())
    {
        datagram[t + 3] = char(uint8_t(datagram[t + 3]) % 3);
        datagram[t + 4] = 0;
    }
    node->Feed(datagram);
    return 0;
}
