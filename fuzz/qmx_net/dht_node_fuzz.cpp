// A whole DHT node fed each input as one datagram, from a source that changes with every input
// (either family, a few hundred endpoints), its tick stepped every few inputs so that discovered
// nodes enter the tables and rebuilds run. A reply's 9-byte "t" gets the node's current token, so
// that replies reach past the token check.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace
{
struct Node
{
    jxq::NetworkServiceCore core;
    jxq::MainlineDHT* dht;
    uint32_t inputs = 0;

    Node()
    {
        core.on_send = [](const uint8_t* d, uint32_t n, const jxq::NetworkAddress&, uint32_t)
        {
            fuzz::Check(n > 0 && d[0] == 'd');
            return true;
        };
        jxq::DhtAddress id;
        id.RandomFromSeed(20);
        dht = new jxq::MainlineDHT(&core, id, core.desc);
        dht->ForceRefresh();
    }
    jxq::NetworkAddress NextSource()
    {
        jxq::NetworkAddress a;
        uint32_t k = inputs % 397;
        if(k % 3 == 0)
        {
            jxq::IPv6 v6{};
            v6.IP[0] = 0x20, v6.IP[1] = 0x01, v6.IP[15] = uint8_t(k);
            v6.Port = uint16_t(k + 1);
            a.SetIPv6(v6);
        }
        else
            a.SetIPv4(jxq::IPv4{0x0A000000u | k, uint16_t(k + 1)});
        return a;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Node node;
    std::vector<uint8_t> datagram(data, data + size);
    std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    size_t t = text.find("1:t9:");
    if(t != std::string_view::npos && t + 8 <= datagram.size())
    {
        jxq::Packet current;
        node.dht->CopyFindSelfQuery(current);
        std::memcpy(datagram.data() + t + 6,
                    current.Data() + jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT + 1, 2);
    }
    jxq::PacketRecvContext c;
    c.sender = node.NextSource();
    if(!datagram.empty())
        node.dht->_OnRecv(datagram.data(), uint32_t(datagram.size()), c);
    if(++node.inputs % 8 == 0)
        for(int i = 0; i < 10; i++)
            node.dht->OnTick(node.core.tick++);
    return 0;
}
