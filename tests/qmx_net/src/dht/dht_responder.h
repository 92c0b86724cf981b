#pragma once
// A hand-made DHT node on a host of its own (or on a port of a given host): it answers every query
// with its identifier and the nodes it is told to list, or stays silent, and keeps the queries it
// received. A forger echoes the query's identifier with its token bytes changed.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <mutex>
#include <string>
#include <vector>

namespace dht_test
{
class Responder : public fabric::RawSocket
{
public:
    struct Query
    {
        std::string q;
        uint8_t owner; // the high nibble of the identifier's first byte
        int64_t at;    // fabric time
        std::string t; // the identifier
    };
    jxq::DhtAddress id;
    jxq::NetworkAddress at;
    std::string nodes; // compact IPv4 nodes listed in every reply
    std::string extra; // further keys of every reply's "r", bencoded
    std::string ip;    // every reply's top-level "ip" (the asker's endpoint as seen), empty: none
    bool answering = true;
    bool forging = false;

    Responder(fabric::Fabric& net, const std::string& ip, const jxq::DhtAddress& id)
        : Responder(net, net.AddHost({ip + "/8"}), 6881, id)
    {
    }
    Responder(fabric::Fabric& net, fabric::Host& host, uint16_t port, const jxq::DhtAddress& id)
        : RawSocket(*host.Seam().transport), id(id), at(fabric::Endpoint(host.Address4(), port)), _net(net)
    {
        Open(AF_INET, port);
    }
    // This node as an entry of a "nodes" list.
    std::string Compact() const { return Wire(id) + Wire(at); }
    std::vector<Query> Queries()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _queries;
    }
    // The queries of that kind from that owner (0x10 lookups, 0x30 and 0x40 swarms, 0 the node).
    std::vector<Query> Queries(const std::string& q, uint8_t owner)
    {
        std::vector<Query> found;
        for(const Query& x : Queries())
            if(x.q == q && x.owner == owner)
                found.push_back(x);
        return found;
    }
    size_t Count(const std::string& q, uint8_t owner = 0x10) { return Queries(q, owner).size(); }
    void OnRecv(inet::Datagram* d) override
    {
        if(!d)
            return;
        const std::string bytes(reinterpret_cast<const char*>(d->buffer), size_t(d->length));
        jxq::DhtMessageParse m;
        if(!m.ParsePacket(bytes.data(), uint32_t(bytes.size()), true) || m.y != 'q' || !m.Has(m.FOUND_T))
            return;
        {
            std::lock_guard<std::mutex> hold(_lock);
            const uint8_t owner = m.t_length ? uint8_t(m.t[0] & 0xF0) : 0;
            _queries.push_back({std::string(m.q, 4), owner, _net.Clock().MonotonicMs(),
                                std::string(reinterpret_cast<const char*>(m.t), m.t_length)});
        }
        if(!answering)
            return;
        std::string t(reinterpret_cast<const char*>(m.t), m.t_length);
        if(forging && t.size() > 2)
            t[1] = char(t[1] ^ 0x5A), t[2] = char(t[2] ^ 0xA5);
        jxq::NetworkAddress from;
        from.SetSocketAddress(&d->addr.sa, d->addr_len);
        const std::string listed = nodes.empty() ? "" : "5:nodes" + S(nodes);
        SendTo("d" + (ip.empty() ? "" : "2:ip" + S(ip)) + "1:rd2:id" + S(Wire(id)) + listed + extra + "e1:t" +
                   S(t) + "1:y1:re",
               from);
    }

private:
    fabric::Fabric& _net;
    std::mutex _lock;
    std::vector<Query> _queries;
};
} // namespace dht_test
