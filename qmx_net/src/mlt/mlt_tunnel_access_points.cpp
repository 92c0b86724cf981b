// MLT_Tunnel: sending this node's access points to the peer, and filtering the peer's before
// links are made to them.
#include "qmx_net/src/mlt/mlt_access_points_reader.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/netsvc_core.h"

#include <cstring>
#include <unordered_set>

namespace jxq
{
// No size limit; relaying peers from join-swarm 1.
bool MLT_Tunnel::_GetOwnAccessPoints(NodeAccessPoints& aps) const
{
    return _core->GetNodeAccessPoints(aps, ~0u, 1);
}

// Sends this node's own record to the peer. When _GetOwnAccessPoints gives nothing, the send time
// stays as it was, so _MaintainConnectedLinkList may try again on its next call instead of waiting
// out the interval.
void MLT_Tunnel::_SendAccessPointsPacket()
{
    struct __attribute__((packed))
    {
        MLT_Packet::PKT_TUNNEL_DATA_HEADER header;
        NodeAccessPoints record;
    } packet{};
    if(!_GetOwnAccessPoints(packet.record))
        return;
    packet.header.type = MLT_Packet::TDT_ACCESS_POINTS;
    // Only the header and the used part of the record go on the wire, not the whole fixed-size
    // buffer.
    uint32_t len = sizeof(packet.header) + packet.record.GetSize();
    _SendTunnelData(reinterpret_cast<uint8_t*>(&packet), uint16_t(len), true, true,
                    MLT_Packet::TDT_ACCESS_POINTS, 0);
    _last_access_points_time = _Now();
}

void MLT_Tunnel::_FilterIllegalLinks(const NodeAccessPoints& received, NodeAccessPoints& filtered) const
{
    // Public and local addresses count as this node's own. The address of a relayed entry is the
    // relay's, and the peer may use the same relay, so it must not be filtered out for that.
    std::unordered_set<NetworkAddress> own;
    NodeAccessPoints mine{};
    if(_GetOwnAccessPoints(mine))
        MLT_AccessPointsReader(mine).ForEach(
            [&](const MLT_AccessPointsReader::Entry& e)
            {
                if(e.list != MLT_AccessPointsReader::RELAYED)
                    own.insert(e.address);
            });

    std::memset(filtered.Bytes, 0, 3);
    uint8_t* out = filtered.Bytes + 3;
    uint32_t counts[6] = {}; // public, local, relayed; IPv4 then IPv6
    // Where each kept public endpoint went, so a relayed entry still names its own endpoint.
    uint8_t moved[2][16] = {};
    MLT_AccessPointsReader(received).ForEach(
        [&](const MLT_AccessPointsReader::Entry& e)
        {
            bool relayed = e.list == MLT_AccessPointsReader::RELAYED;
            // A relayed entry needs a target, and neither relay nor target may be this node.
            // Otherwise the link would lead back here.
            bool keep = relayed ? !e.target.IsEmpty() && !own.count(e.address) && !own.count(e.target)
                                : !own.count(e.address);
            if(!keep)
                return;
            uint32_t& count = counts[uint32_t(e.list) * 2 + (e.address.IsIPv6() ? 1 : 0)];
            // count is not yet raised, so it is the entry's new position. If public IPv4 entry 1
            // of 0, 1, 2 is dropped, entry 2 is recorded as moved to 1.
            if(e.list == MLT_AccessPointsReader::PUBLIC)
                moved[e.address.IsIPv6()][e.position] = uint8_t(count);
            std::memcpy(out, e.bytes, e.size);
            if(relayed)
            {
                // The last byte of a relayed entry holds the position of its public endpoint in
                // the low four bits, plus a family flag. Rewriting it from moved requires the
                // public entries to have been visited before the relayed ones.
                uint8_t via = e.bytes[e.size - 1];
                bool v6 = via & NodeAccessPoints::VIA_IPV6;
                out[e.size - 1] = uint8_t((v6 ? NodeAccessPoints::VIA_IPV6 : 0) | moved[v6][via & 0xF]);
            }
            out += e.size;
            count++;
        });
    // Each count byte holds IPv4 entries in the low half and IPv6 in the high half: two IPv4 and
    // one IPv6 give 0x12.
    for(uint32_t list = 0; list < 3; list++)
        filtered.Bytes[list] = uint8_t(counts[list * 2] | counts[list * 2 + 1] << 4);
}

void MLT_Tunnel::_OnRecvAccessPoints(const uint8_t* record, uint32_t len)
{
    NodeAccessPoints received{}, filtered{};
    std::memcpy(received.Bytes, record, len);
    _FilterIllegalLinks(received, filtered);
    CreateLinksFromAPs(filtered);
}
} // namespace jxq
