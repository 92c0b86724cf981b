// What a routing table tells about itself: the network-size estimate, bootstrap candidates, the
// state record and the readable report.
#include "Nubo/core/rt/number_format.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/dht_space.h"

#include <algorithm>
#include <cstdio>

namespace jxq
{
namespace
{
// Tallies of one bucket. The latency sum, maximum and with_latency include stale nodes, while
// known does not; long_known is a part of fresh.
struct BucketCounts
{
    uint32_t fresh = 0, known = 0, long_known = 0; // known: fresh with a known latency
    float latency_sum = 0, latency_max = 0;
    uint32_t with_latency = 0; // any node with a known latency
};

BucketCounts Count(const DhtSpace::dht_bucket& b, uint32_t tick)
{
    BucketCounts c;
    for(uint32_t s = 0; s < b.count; s++)
    {
        const DhtNodeBase& n = b.nodes[s];
        if(n.latency >= 0)
        {
            c.with_latency++;
            c.latency_sum += n.latency;
            c.latency_max = std::max(c.latency_max, n.latency);
        }
        if(!DhtSpace::IsFresh(n, tick))
            continue;
        c.fresh++;
        // Heard from more than 3000 ticks after it was added: with added = 1000, a last_seen of
        // 4001 counts and 4000 does not.
        if(n.last_seen > n.added + DhtSpace::QUERY_TICKS)
            c.long_known++;
        if(n.latency >= 0)
            c.known++;
    }
    return c;
}

// Rounds to the nearest hundredth, 1.237 ticks giving 124; the argument must not be negative, as
// the conversion is to unsigned.
uint32_t Hundredths(float ticks) { return uint32_t(ticks * 100 + 0.5f); }

// Bucket b weighs 2^(40 - b): the share of the address space it stands for, relative to the half
// that bucket 40 covers. Sums per-bucket samples over the buckets before the first empty one.
template <typename SAMPLE> uint64_t Estimate(const DhtSpace& space, SAMPLE sample)
{
    // Samples of 8, 8 and 4 from buckets 40, 39 and 38 give (8 * 1 + 8 * 2 + 4 * 4) / 3, rounded
    // to 13.
    uint64_t sum = 0, weight = 1;
    uint32_t contributing = 0;
    for(int b = DhtSpace::BUCKET_COUNT - 1; b >= 0; b--, weight <<= 1)
    {
        // The walk ends at a bucket that holds no node at all. A bucket with nodes but a sample of
        // 0 is passed over and left out of the average, while the weight still doubles.
        if(space.buckets[b].count == 0)
            break;
        if(uint32_t k = sample(space.buckets[b]))
            sum += k * weight, contributing++;
    }
    return contributing ? uint64_t(double(sum) / contributing + 0.5) : 0;
}
} // namespace

void DhtSpace::GetNetworkScale(uint64_t* scale, uint32_t* node_count, uint32_t tick) const
{
    if(scale)
        *scale = Estimate(*this, [tick](const dht_bucket& b) { return Count(b, tick).known; });
    if(node_count)
    {
        // Unlike the scale, this count covers all buckets, even those past an empty one.
        uint32_t fresh = 0;
        for(const dht_bucket& b : buckets)
            fresh += Count(b, tick).fresh;
        *node_count = fresh;
    }
}

void DhtSpace::UpdateBootstrapList(const std::unordered_set<std::string>& stored, uint32_t tick,
                                   std::vector<dht_bootstrap_ip>& out) const
{
    for(uint32_t i = 0; i < index_count; i++)
    {
        const dht_node& n = NodeAt(i);
        if(!IsFresh(n, tick) || n.latency < 0)
            continue;
        // The 300 keeps latency from dominating: at 40 ticks a new node scores 340 and a stored
        // one 170. A stored node below 300 ticks beats any new one.
        float score = n.latency + 300;
        tos text(n.address);
        if(stored.count(std::string(text.Begin(), text.GetLength())))
            score /= 2;
        out.push_back({n.address, score});
    }
}

void DhtSpace::GetState(NetworkState_DHT& state, uint32_t tick) const
{
    state.average_latency = Hundredths(average_latency);
    // Counts stale nodes as well, so it can exceed the known-latency estimate taken next.
    state.size_all_nodes = Estimate(*this, [](const dht_bucket& b) { return b.count; });
    GetNetworkScale(&state.size_known_latency, nullptr, tick);
    state.first_distance = FIRST_DISTANCE;
    state.recent_nodes = state.long_known_nodes = state.stale_nodes = 0;
    for(uint32_t b = 0; b < BUCKET_COUNT; b++)
    {
        BucketCounts c = Count(buckets[b], tick);
        NetworkState_DHT::Bucket& out = state.buckets[b];
        out.fresh_known = c.known;
        out.nodes = buckets[b].count;
        out.average_latency = c.with_latency ? Hundredths(c.latency_sum / c.with_latency) : 0;
        out.max_latency = c.with_latency ? Hundredths(c.latency_max) : 0;
        // Every node falls in exactly one of these three sums, so together they equal index_count,
        // the equation GetStateReport prints.
        state.long_known_nodes += c.long_known;
        state.recent_nodes += c.fresh - c.long_known;
        state.stale_nodes += buckets[b].count - c.fresh;
    }
}

void DhtSpace::GetStateReport(rt::String& text, uint32_t tick) const
{
    using rt::tos::S_;
    NetworkState_DHT state;
    GetState(state, tick);
    uint64_t weight = 1;
    // The weight shifts in the loop header, so skipping an empty bucket keeps it in step with b.
    for(int b = BUCKET_COUNT - 1; b >= 0; b--, weight <<= 1)
    {
        const NetworkState_DHT::Bucket& s = state.buckets[b];
        if(!s.nodes)
            continue;
        char distance[8];
        std::snprintf(distance, sizeof(distance), "%3u", FIRST_DISTANCE + uint32_t(b));
        // SZ is the bucket's own weighted count, before any averaging: 3 nodes at distance 158
        // show 3 * 4 = 12. The latencies here are in hundredths of a tick, whereas the closing
        // line passes the average in ticks.
        text += rt::String_Ref("Bucket[") + rt::String_Ref(distance) + "]:  " + S_<1, 12>(s.fresh_known) +
                "/" + S_<1, 12>(s.nodes) + "   SZ:" + S_<1, 24>((unsigned long long)(s.nodes * weight)) +
                "   LTNC:" + S_<1, 12>(s.average_latency) + "/" + S_<1, 12>(s.max_latency) + "\n";
    }
    uint64_t scale;
    GetNetworkScale(&scale, nullptr, tick);
    text += rt::String_Ref("Nodes: ") + S_<1, 12>(index_count) + " = " + S_<1, 12>(state.recent_nodes) +
            " + " + S_<1, 12>(state.long_known_nodes) + " + " + S_<1, 12>(state.stale_nodes) +
            "\nNetwork Size:" + S_<1, 24>((unsigned long long)scale) + ", LNTC:" + S_<1, 24>(average_latency);
}
} // namespace jxq
