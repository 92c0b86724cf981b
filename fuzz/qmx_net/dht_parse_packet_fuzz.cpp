// The KRPC parser over random datagrams, as received over IPv4 and over IPv6. Every pointer the
// record keeps must lie inside the datagram, and every count within its list.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/dht/dht_message_parse.h"

#include <vector>

namespace
{
void CheckInside(const uint8_t* p, uint32_t len, const std::vector<uint8_t>& datagram)
{
    fuzz::Check(!p || (p >= datagram.data() && p + len <= datagram.data() + datagram.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> datagram(data, data + size); // an exact copy, so a read past it is caught
    using P = jxq::DhtMessageParse;
    for(bool over_ipv4 : {true, false})
    {
        P m{};
        if(!m.ParsePacket(datagram.data(), uint32_t(datagram.size()), over_ipv4))
            continue;
        fuzz::Check(m.Has(P::FOUND_Y | P::FOUND_T));
        CheckInside(m.t, m.t_length, datagram);
        if(m.y == 'r')
            fuzz::Check(m.Has(P::FOUND_REPLY_T) && m.t_length == 9);
        if(m.Has(P::FOUND_V))
            CheckInside(m.v, m.v_length, datagram);
        if(m.flags & (P::FOUND_TARGET | P::FOUND_INFO_HASH))
            CheckInside(m.target, 20, datagram);
        if(m.Has(P::FOUND_TOKEN))
            CheckInside(m.token, m.token_length, datagram);
        if(m.Has(P::FOUND_NODES))
            CheckInside(m.nodes, m.nodes_count * P::IPV4_NODE_SIZE, datagram);
        if(m.Has(P::FOUND_NODES6))
            CheckInside(m.nodes6, m.nodes6_count * P::IPV6_NODE_SIZE, datagram);
        if(m.flags & (P::FOUND_CIP4 | P::FOUND_CIP6))
            CheckInside(m.cip, m.Has(P::FOUND_CIP4) ? 8 : 24, datagram);
        if(m.Has(P::FOUND_VALUES))
            fuzz::Check(m.values_count <= P::MAX_VALUES);
        if(m.Has(P::FOUND_ALTVALS))
            fuzz::Check(m.altvals_count <= P::MAX_VALUES);
    }
    return 0;
}
