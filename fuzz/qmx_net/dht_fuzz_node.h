#pragma once
// The DHT fuzz targets' node: one fabric core fed each input as one datagram from a source that
// changes with every input (eight hosts, either family), the clock moved every eight inputs. A
// reply's 9-byte "t" gets the node's current token, so that replies reach past the token check.
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dht_fuzz
{
struct Node
{
    fabric::Fabric net;
    jxq::NetworkServiceCore* core;
    std::vector<std::unique_ptr<fabric::RawSocket>> sources;
    jxq::NetworkAddress v4 = fabric::Endpoint("10.0.0.1", 6881), v6 = fabric::Endpoint("fd00::1", 6882);
    uint32_t inputs = 0;

    Node(uint64_t seed, uint32_t id_seed, uint32_t start_mask) : net(seed)
    {
        net.tracing = false; // the node lives as long as the fuzzer: a trace would grow for ever
        core = &net.AddCore(net.AddHost({"10.0.0.1/8", "fd00::1"}));
        jxq::DhtAddress id;
        id.RandomFromSeed(id_seed);
        core->Start("fuzz", 6881, id, start_mask);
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
    }
    // Where the input's "t" starts (at its kind byte), after the token is patched in; npos for none.
    size_t PatchToken(std::string& datagram) const
    {
        size_t t = datagram.find("1:t9:");
        if(t == std::string::npos || t + 8 > datagram.size())
            return std::string::npos;
        jxq::MainlineDHT::DhtPacket current;
        core->GetDHT()->CopyFindSelfQuery(current);
        std::memcpy(&datagram[t + 6], current.Data() + jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT + 1,
                    2);
        return t + 5;
    }
    void Feed(const std::string& datagram)
    {
        uint32_t k = inputs++ % uint32_t(sources.size());
        if(!datagram.empty())
            sources[k]->SendTo(datagram, k % 2 ? v6 : v4);
        net.Deliver(1);
        if(inputs % 8 == 0)
            net.Run(1000);
    }
};
} // namespace dht_fuzz
