/*
 * Turns the packed bytes of an access point record into endpoints. The constructor takes the
 * length of six runs from the record's counts, ForEach steps a byte pointer through them, and
 * _Read decodes the entry under it. A relayed entry also needs _Public, which jumps back into the
 * public lists for its target.
 */
#include "qmx_net/src/mlt/mlt_access_points_reader.h"

#include <cstring>

namespace jxq
{
MLT_AccessPointsReader::MLT_AccessPointsReader(const NodeAccessPoints& record)
    : _record(record), _valid(record.GetSize() <= NodeAccessPoints::SIZE_MAX_BYTES),
      _runs{{PUBLIC, false, record.PublicCountV4(), NodeAccessPoints::IPV4_SIZE},
            {PUBLIC, true, record.PublicCountV6(), NodeAccessPoints::IPV6_SIZE},
            {LOCAL, false, record.LocalCountV4(), NodeAccessPoints::IPV4_SIZE},
            {LOCAL, true, record.LocalCountV6(), NodeAccessPoints::IPV6_SIZE},
            {RELAYED, false, record.BouncerCountV4(), NodeAccessPoints::BOUNCER4_SIZE},
            {RELAYED, true, record.BouncerCountV6(), NodeAccessPoints::BOUNCER6_SIZE}}
{
}

namespace
{
NetworkAddress _Endpoint(bool ipv6, const uint8_t* p)
{
    NetworkAddress a;
    if(ipv6)
    {
        IPv6 e;
        // Copied out bytewise because entries are packed and p may not be aligned for the struct.
        std::memcpy(&e, p, sizeof(e));
        a.SetIPv6(e);
    }
    else
    {
        IPv4 e;
        std::memcpy(&e, p, sizeof(e));
        a.SetIPv4(e);
    }
    return a;
}
} // namespace

MLT_AccessPointsReader::Entry MLT_AccessPointsReader::_Read(const Run& run, const uint8_t* p,
                                                            uint32_t position) const
{
    Entry e{run.list, _Endpoint(run.ipv6, p), NetworkAddress(), p, run.size, position};
    if(run.list == RELAYED)
        e.target = _Public(p[run.size - 1]);
    return e;
}

// The VIA_IPV6 bit picks the family and the low four bits the position. With two public IPv4
// entries, IPv6 position 1 starts at 3 + 2 * IPV4_SIZE + 1 * IPV6_SIZE.
NetworkAddress MLT_AccessPointsReader::_Public(uint8_t index) const
{
    bool ipv6 = index & NodeAccessPoints::VIA_IPV6;
    uint32_t position = index & 0xF;
    if(position >= (ipv6 ? _record.PublicCountV6() : _record.PublicCountV4()))
        return NetworkAddress();
    uint32_t at = 3 + (ipv6 ? _record.PublicCountV4() * NodeAccessPoints::IPV4_SIZE : 0);
    uint32_t size = ipv6 ? NodeAccessPoints::IPV6_SIZE : NodeAccessPoints::IPV4_SIZE;
    return _Endpoint(ipv6, _record.Bytes + at + position * size);
}
} // namespace jxq
