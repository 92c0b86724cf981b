/*
 * Collects candidate entries with order keys, sorts them, takes the leading ones that fit and
 * writes them as three count bytes followed by six packed lists. The tables of public endpoints
 * come first, since a bouncer names its public endpoint by its place there. The keys and the cut
 * at the first entry that does not fit together ensure that this place is also the index in the
 * written list.
 */
#include "qmx_net/src/access_points_writer.h"

#include "Nubo/core/rt/top_weighted_values.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace jxq
{
namespace _details
{
namespace
{
constexpr uint32_t LIST_MAX = 8;
constexpr uint32_t HEADER_SIZE = 3;
constexpr uint32_t BUDGET_MIN = 4;

// The six lists in record order.
enum LIST : uint32_t
{
    PUBLIC4,
    PUBLIC6,
    LOCAL4,
    LOCAL6,
    BOUNCER4,
    BOUNCER6,
    LISTS
};

LIST ListOf(uint32_t kind)
{
    switch(kind & 0xFF)
    {
    case 0x01: return PUBLIC4;
    case 0x11: return PUBLIC6;
    case 0x00: return LOCAL4;
    case 0x10: return LOCAL6;
    case 0x02:
    case 0x04: return BOUNCER4;
    default: return BOUNCER6;
    }
}

uint32_t SizeOf(uint32_t kind) { return kind >> 8; }

using TopV4 = rt::TopWeightedValues<IPv4, LIST_MAX, int>;
using TopV6 = rt::TopWeightedValues<IPv6, LIST_MAX, int>;

class Candidates
{
public:
    std::vector<nap_item> items;

    // With via given, the last byte of the entry holds it and the endpoint fills the rest: kind
    // 0x702 has size 7, so 6 endpoint bytes and then via.
    void Add(uint32_t kind, int32_t key, const void* endpoint, int via = -1)
    {
        nap_item item = {kind, key, {}};
        uint32_t endpoint_size = via < 0 ? SizeOf(kind) : SizeOf(kind) - 1;
        std::memcpy(item.bytes, endpoint, endpoint_size);
        if(via >= 0)
            item.bytes[endpoint_size] = uint8_t(via);
        items.push_back(item);
    }
    template <typename TOP> void Publics(const TOP& top, uint32_t kind, int32_t offset)
    {
        for(int i = 0; i < top.GetSize(); i++)
            Add(kind, 1000 * i + offset, &top.entries[i].Val);
    }
};

// Our endpoint as a peer reported it, as an IPv6 endpoint: an empty address counts as one.
IPv6 AsIPv6(const NetworkAddress& a) { return a.v6; }

void AddBouncers(const AccessPointSources& s, const TopV4& top4, const TopV6& top6, Candidates& out)
{
    uint32_t tied4[LIST_MAX] = {}, tied6[LIST_MAX] = {};
    size_t n = std::min({s.bouncers.size(), s.bouncers_other_family.size(), s.reported.size()});
    for(size_t i = 0; i < n; i++)
    {
        const NetworkAddress& peer = s.bouncers[i];
        const NetworkAddress& other = s.bouncers_other_family[i];
        const NetworkAddress& reported = s.reported[i];
        if(peer.IsIPv4())
        {
            int place = reported.IsIPv4() ? top4.FindValue(reported.v4) : -1;
            if(place < 0)
                continue;
            // Each further bouncer of the same public endpoint moves back by 1100. The key stays
            // above the endpoint's own 1000 * place, so a bouncer is never taken before the
            // endpoint it refers to: the second one at place 1 gets 1100 + 1000 + 1 = 2101.
            int32_t key = int32_t(1100 * tied4[place]++ + 1000 * place);
            out.Add(NAP_BOUNCER_V4, key + 1, &peer.v4, place);
            if(other.IsIPv6())
                out.Add(NAP_BOUNCER_V6_OF_V4_PEER, key + 10001, &other.v6, place);
            continue;
        }
        int place = reported.IsIPv4() ? -1 : top6.FindValue(AsIPv6(reported));
        if(place < 0)
            continue;
        int32_t key = int32_t(1100 * tied6[place]++ + 1000 * place);
        // VIA_IPV6 marks the place as an index into the IPv6 public list instead of the IPv4 one.
        // The offset 3101 lies just above the 3100 of the IPv6 public endpoints.
        out.Add(NAP_BOUNCER_V6, key + 3101, &peer.v6, place | NodeAccessPoints::VIA_IPV6);
        if(other.IsIPv4())
            out.Add(NAP_BOUNCER_V4_OF_V6_PEER, key + 13101, &other.v4, place | NodeAccessPoints::VIA_IPV6);
    }
}

std::vector<nap_item> CollectCandidates(const AccessPointSources& s)
{
    TopV4 top4;
    TopV6 top6;
    // A vote of the DHT weighs as much as one peer's report. All sampling must be done before the
    // places are used below, as a later sample could change the ranking.
    if(s.voted_v4)
        top4.Sample(*s.voted_v4, 1);
    if(s.voted_v6)
        top6.Sample(*s.voted_v6, 1);
    for(const NetworkAddress& r : s.reported)
        r.IsIPv4() ? void(top4.Sample(r.v4, 1)) : void(top6.Sample(AsIPv6(r), 1));

    Candidates c;
    c.Publics(top4, NAP_PUBLIC_V4, 0);
    c.Publics(top6, NAP_PUBLIC_V6, 3100);
    AddBouncers(s, top4, top6, c);
    if(s.port_v4)
        for(uint32_t j = 0; j < s.local_v4.size() && j < LIST_MAX; j++)
        {
            // Offset 10 puts the first local address behind the first public endpoint (0) and its
            // first bouncer (1), but before the second public endpoint (1000).
            IPv4 local = {s.local_v4[j], htons(s.port_v4)};
            c.Add(NAP_LOCAL_V4, int32_t(1000 * j + 10), &local);
        }
    if(s.port_v6)
        for(uint32_t g = 0; g < s.local_v6.size() && g < LIST_MAX; g++)
        {
            IPv6 local = s.local_v6[g];
            local.Port = htons(s.port_v6);
            c.Add(NAP_LOCAL_V6, int32_t(1000 * g + 3110), &local);
        }
    return std::move(c.items);
}
} // namespace

bool WriteNodeAccessPoints(NodeAccessPoints& record, uint32_t budget, const AccessPointSources& sources)
{
    // Cleared before the budget check, so that a refused budget also leaves an all-zero record.
    std::memset(record.Bytes, 0, sizeof(record.Bytes));
    if(budget < BUDGET_MIN)
        return false;
    std::vector<nap_item> items = CollectCandidates(sources);
    // Keys can tie: the eleventh bouncer at place 0 and the first other-family address at place 1
    // both get 11001. Stable sorting then keeps the order of collection.
    std::stable_sort(items.begin(), items.end(),
                     [](const nap_item& a, const nap_item& b) { return a.key < b.key; });

    uint32_t counts[LISTS] = {}, total = HEADER_SIZE;
    size_t taken = 0;
    for(; taken < items.size(); taken++)
    {
        // One full list ends the selection for all of them, and so does the first entry over
        // budget, even if a smaller one would still fit. Skipping entries instead could leave a
        // bouncer without its public endpoint.
        if(std::any_of(std::begin(counts), std::end(counts), [](uint32_t n) { return n >= LIST_MAX; }))
            break;
        total += SizeOf(items[taken].kind);
        if(total > budget)
            break;
        counts[ListOf(items[taken].kind)]++;
    }

    // These sizes must equal the high bytes of the kinds in each list, because the budget was
    // counted with the one and the offsets are laid out with the other.
    static constexpr uint32_t ENTRY_SIZE[LISTS] = {
        NodeAccessPoints::IPV4_SIZE, NodeAccessPoints::IPV6_SIZE,     NodeAccessPoints::IPV4_SIZE,
        NodeAccessPoints::IPV6_SIZE, NodeAccessPoints::BOUNCER4_SIZE, NodeAccessPoints::BOUNCER6_SIZE};
    uint32_t at[LISTS], next = HEADER_SIZE;
    for(uint32_t l = 0; l < LISTS; l++)
        at[l] = next, next += ENTRY_SIZE[l] * counts[l];
    for(size_t i = 0; i < taken; i++)
    {
        LIST l = ListOf(items[i].kind);
        std::memcpy(record.Bytes + at[l], items[i].bytes, ENTRY_SIZE[l]);
        at[l] += ENTRY_SIZE[l];
    }
    // IPv4 counts go in the low four bits and IPv6 counts in the high four, so 2 and 1 give 0x12;
    // LIST_MAX keeps each count within its half.
    record.Bytes[0] = uint8_t(counts[PUBLIC4] | counts[PUBLIC6] << 4);
    record.Bytes[1] = uint8_t(counts[LOCAL4] | counts[LOCAL6] << 4);
    record.Bytes[2] = uint8_t(counts[BOUNCER4] | counts[BOUNCER6] << 4);
    return true;
}
} // namespace _details
} // namespace jxq
