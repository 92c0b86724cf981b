#pragma once
// jxq::MLT_AccessPointsReader: the entries of a jxq::NodeAccessPoints record as endpoints, in the
// record's order: public IPv4, public IPv6, local IPv4, local IPv6, relayed IPv4, relayed IPv6. A
// relayed entry stands for the public endpoint its index byte names, reached through the entry's
// own address; an index that names no entry of its public list gives nothing.
//
// Threads: a view of a record the caller keeps.
// On failure: a record whose counts claim more than its bytes is read as empty (IsValid false).
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_access_points.h"

#include <cstdint>

namespace jxq
{
class MLT_AccessPointsReader
{
public:
    enum LIST : uint8_t
    {
        PUBLIC,
        LOCAL,
        RELAYED,
    };
    struct Entry
    {
        LIST list;
        NetworkAddress address; // the endpoint, or for a relayed entry the relaying peer
        NetworkAddress target;  // a relayed entry's public endpoint, empty when its index names none
        const uint8_t* bytes;   // the entry as recorded
        uint32_t size;
        uint32_t position; // in its list of its family
    };

    explicit MLT_AccessPointsReader(const NodeAccessPoints& record);
    bool IsValid() const { return _valid; }
    // Calls visit(const Entry&) for every entry in order.
    template <typename VISIT> void ForEach(VISIT&& visit) const
    {
        if(!_valid)
            return;
        const uint8_t* p = _record.Bytes + 3;
        for(const Run& run : _runs)
            for(uint32_t i = 0; i < run.count; i++, p += run.size)
                visit(_Read(run, p, i));
    }

private:
    struct Run
    {
        LIST list;
        bool ipv6;
        uint32_t count, size;
    };
    const NodeAccessPoints& _record;
    bool _valid;
    Run _runs[6];

    Entry _Read(const Run& run, const uint8_t* p, uint32_t position) const;
    NetworkAddress _Public(uint8_t index) const;
};
} // namespace jxq
