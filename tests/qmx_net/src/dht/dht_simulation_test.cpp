// DHT nodes on the fabric (500, or 100 in the instance every run makes), on one thread and one
// seed, over links of 10 to 100 ms that lose, duplicate and reorder, while 2 % of the nodes are
// replaced every minute: lookups of live identifiers, swarms of 24 members with a connecting node
// each, and a half-and-half partition healed after five minutes, all measured in fabric time. Each
// run prints its figures; the floors are checked at 5 % loss.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/dht_tx_find_node.h"
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
using dht_test::FabricNode;

constexpr uint32_t MEMBERS = 24, SIZE = 6;
constexpr uint32_t STEP_MS = 100;
constexpr uint32_t WAVE = 50;
constexpr uint32_t NEVER = ~0u;

// The value below which the given share of the samples lies (NEVER counts as infinite).
uint32_t Quantile(std::vector<uint32_t> v, double share)
{
    if(v.empty())
        return NEVER;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(share * double(v.size() - 1) + 0.5))];
}

double ShareAtMost(const std::vector<uint32_t>& v, uint32_t limit)
{
    return v.empty() ? 0
                     : double(std::count_if(v.begin(), v.end(), [&](uint32_t x) { return x <= limit; })) /
                           double(v.size());
}

// One lookup as the datagrams show it: the queries it sent and, per endpoint, the reply generation
// that named it (routing-table nodes answer in the first).
struct Lookup
{
    uint32_t node = 0, index = 0;
    jxq::DhtAddress target;
    uint32_t started_ms = 0, found_ms = NEVER;
    uint32_t queries = 0, hops = NEVER;
    std::unordered_map<jxq::NetworkAddress, uint32_t> generation;
};

// The network: its nodes, its swarms (at least 25 nodes each: 24 members and a connecting node),
// the lookups measured and the links' loss.
struct Scale
{
    uint32_t nodes, swarms, lookups;
    double loss;
};

void PrintTo(const Scale& s, std::ostream* out)
{
    *out << s.nodes << " nodes, " << s.swarms << " swarms, " << s.lookups << " lookups, loss " << s.loss;
}

std::string Name(const ::testing::TestParamInfo<Scale>& p)
{
    return std::to_string(p.param.nodes) + "NodesAt" + std::to_string(int(p.param.loss * 100 + 0.5)) +
           "PercentLoss";
}

class DhtSimulation : public ::testing::TestWithParam<Scale>
{
protected:
    const uint32_t nodes = GetParam().nodes, swarms = GetParam().swarms;
    const uint32_t churn_every_ms = 3000000 / nodes; // 2 % of the nodes a minute
    dht_test::DhtFabric f{2021, "dht_simulation"};
    std::mt19937 random{2021};
    std::vector<bool> alive, busy;            // busy: a node measured alone, kept out of the churn
    std::vector<jxq::DhtAddress> ids;         // by node
    std::vector<jxq::NetworkAddress> host_v4; // by host number
    jxq::DhtMessageParse msg;                 // the tap's
    std::string seeds;
    uint32_t now_ms = 0, next_churn_ms = NEVER, replaced = 0, next_seed = 100000;
    std::unordered_map<uint64_t, Lookup*> by_key; // (host << 16 | index) of the running lookups
    std::vector<uint32_t> side;                   // 0 or 1 while partitioned, by node
    bool partitioned = false;

    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP()
            << "hundreds of cores for 10 minutes of fabric time are too slow under the race detector; "
               "the simulation runs on one thread and is covered by the other legs";
#endif
        f.net.tracing = false;
        fabric::LinkSettings& links = f.net.Defaults();
        links.delay_ms = 10, links.jitter_ms = 90, links.loss = GetParam().loss, links.duplicate = 0.02,
        links.reorder = 0.05, links.reorder_ms = 30;
        // Seeds on both sides of the partition: a node started while it lasts must reach one, for an
        // empty routing table gives up bootstrapping after 10 tries until a forced refresh.
        std::string list;
        for(uint32_t i = 0; i < nodes; i += 15)
            list += dht_test::Line(Endpoint(i));
        seeds = f.File("seeds.nodes", list);
        for(uint32_t i = 0; i < nodes; i++)
            Add(dht_test::SpacedId(i, nodes));
        f.net.tap = [this](const fabric::Host& from, const fabric::Host& to, const uint8_t* data,
                           uint32_t len) { Tap(from, to, data, len); };
    }
    static jxq::NetworkAddress Endpoint(uint32_t i)
    {
        char v4[32];
        std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1);
        return fabric::Endpoint(v4, dht_test::DHT_PORT);
    }
    uint32_t Add(const jxq::DhtAddress& id)
    {
        const FabricNode& n = f.Add(id, seeds, jxq::NETSVC_HOB);
        alive.push_back(true), busy.push_back(false), side.push_back(0), ids.push_back(id);
        host_v4.resize(n.host->Number() + 1);
        host_v4[n.host->Number()] = n.v4;
        const uint32_t i = uint32_t(f.nodes.size() - 1);
        if(partitioned)
            Isolate(i);
        return i;
    }
    jxq::MainlineDHT& Dht(uint32_t i) { return f.nodes[i].Dht(); }
    uint32_t RandomLive(bool for_churn)
    {
        for(;;)
        {
            const uint32_t i = random() % f.nodes.size();
            if(alive[i] && !(for_churn && busy[i]))
                return i;
        }
    }
    void Kill(uint32_t i)
    {
        f.nodes[i].core->Stop();
        alive[i] = false;
    }
    // Moves the fabric on in 100 ms steps, replacing a node every 6 s once the churn is on.
    void Run(uint32_t ms, const std::function<void()>& each_step = {})
    {
        for(uint32_t end = now_ms + ms; now_ms < end;)
        {
            f.net.Run(STEP_MS);
            now_ms += STEP_MS;
            if(now_ms >= next_churn_ms)
            {
                next_churn_ms += churn_every_ms;
                Kill(RandomLive(true));
                jxq::DhtAddress id = dht_test::Id(next_seed++);
                Add(id);
                replaced++;
            }
            if(each_step)
                each_step();
        }
    }

    // Counts a lookup's queries and follows the generations of the endpoints its replies name.
    void Tap(const fabric::Host& from, const fabric::Host& to, const uint8_t* data, uint32_t len)
    {
        if(by_key.empty() || len < jxq::DhtMessageParse::MIN_LENGTH || data[0] != 'd')
            return;
        if(!msg.ParsePacket(data, len, true) || !msg.t || msg.t_length != 9 || (msg.t[0] & 0xF0) != 0x10)
            return;
        const bool query = msg.y == 'q';
        const uint32_t host = query ? from.Number() : to.Number();
        auto found = by_key.find(uint64_t(host) << 16 | (msg.t[3] | msg.t[4] << 8));
        if(found == by_key.end())
            return;
        Lookup& l = *found->second;
        if(query)
        {
            l.queries += l.hops == NEVER;
            return;
        }
        if(msg.y != 'r')
            return;
        auto known = l.generation.find(host_v4[from.Number()]);
        const uint32_t g = known == l.generation.end() ? 1 : known->second;
        if(msg.id == l.target && l.hops == NEVER)
            l.hops = g;
        for(uint32_t k = 0; k < msg.nodes_count; k++)
        {
            const jxq::Peer p = jxq::DhtMessageParse::CompactNode(msg.nodes, k, false);
            auto [at, inserted] = l.generation.try_emplace(p.address, g + 1);
            if(!inserted)
                at->second = std::min(at->second, g + 1);
        }
    }

    // Starts WAVE lookups a second from random live nodes to random live identifiers (on the other
    // side when `across`) and follows each until found or out of time. Answers them all.
    std::vector<Lookup> Lookups(uint32_t count, bool across, uint32_t limit_ms,
                                const std::function<void()>& each_step = {})
    {
        std::vector<Lookup> all;
        all.reserve(count); // by_key points into it
        std::vector<Lookup*> open;
        while(all.size() < count || !open.empty())
        {
            for(uint32_t started = 0; started < WAVE && all.size() < count;)
            {
                const uint32_t from = RandomLive(false), to = RandomLive(false);
                if(from == to || (across && side[from] == side[to]))
                    continue;
                Lookup l;
                l.node = from, l.target = ids[to], l.started_ms = now_ms;
                l.index = Dht(from).StartFindingNode(l.target);
                if(!l.index)
                    continue;
                all.push_back(std::move(l));
                open.push_back(&all.back());
                by_key[Key(all.back())] = &all.back();
                started++;
            }
            for(uint32_t step = 0; step < 1000 / STEP_MS; step++)
            {
                Run(STEP_MS, each_step);
                std::erase_if(open, [&](Lookup* l) { return Ended(*l, limit_ms); });
            }
        }
        return all;
    }
    uint64_t Key(const Lookup& l) const { return uint64_t(f.nodes[l.node].host->Number()) << 16 | l.index; }
    // Found, out of time or its node gone: then stopped.
    bool Ended(Lookup& l, uint32_t limit_ms)
    {
        if(alive[l.node] && Found(l))
            l.found_ms = now_ms - l.started_ms;
        else if(alive[l.node] && now_ms - l.started_ms < limit_ms)
            return false;
        by_key.erase(Key(l));
        if(alive[l.node])
            Dht(l.node).StopFindingNode(l.index);
        return true;
    }
    bool Found(const Lookup& l)
    {
        jxq::DhtTxFindNode* tx = Dht(l.node)._FindNodeTxns().Get(l.index);
        os::CriticalSection::Holder hold(tx->lock);
        return tx->IsMature();
    }

    bool Lists(uint32_t node, uint32_t index, const jxq::NetworkAddress& a)
    {
        const jxq::DhtSwarmPeerList& list = Dht(node).GetSwarmPeers(index);
        return std::find(list.Peers(), list.Peers() + list.Count(), a) != list.Peers() + list.Count();
    }

    // Splits the nodes by number into halves that cannot reach each other.
    void Isolate(uint32_t i)
    {
        side[i] = i % 2;
        for(uint32_t j = 0; j < f.nodes.size(); j++)
            if(j != i && j % 2 != i % 2)
                f.net.Partition(*f.nodes[i].host, *f.nodes[j].host);
    }
    void Partition()
    {
        for(uint32_t i = 0; i < f.nodes.size(); i++)
            side[i] = i % 2;
        for(uint32_t i = 0; i < f.nodes.size(); i++)
            for(uint32_t j = i + 1; j < f.nodes.size(); j += 2)
                f.net.Partition(*f.nodes[i].host, *f.nodes[j].host);
        partitioned = true;
    }
    void Heal()
    {
        for(uint32_t i = 0; i < f.nodes.size(); i++)
            for(uint32_t j = i + 1; j < f.nodes.size(); j += 2)
                f.net.Heal(*f.nodes[i].host, *f.nodes[j].host);
        partitioned = false;
    }
};

struct LookupFigures
{
    std::vector<uint32_t> time_ms, hops, queries;
    size_t lost = 0; // initiator or target replaced while it ran
};

void Print(const char* what, const LookupFigures& m)
{
    std::printf("%s: %zu measured, %zu lost to churn; found within 5 s %.1f %%, within 120 s %.1f %%; time "
                "median %u ms, 99th %u ms; hops median %u, 99th %u; queries median %u, 99th %u\n",
                what, m.time_ms.size(), m.lost, 100 * ShareAtMost(m.time_ms, 5000),
                100 * ShareAtMost(m.time_ms, 120000), Quantile(m.time_ms, 0.5), Quantile(m.time_ms, 0.99),
                Quantile(m.hops, 0.5), Quantile(m.hops, 0.99), Quantile(m.queries, 0.5),
                Quantile(m.queries, 0.99));
    std::fflush(stdout);
}

LookupFigures Measure(const std::vector<Lookup>& lookups, const std::vector<bool>& alive,
                      const std::vector<jxq::DhtAddress>& ids)
{
    LookupFigures m;
    std::unordered_set<jxq::DhtAddress> live;
    for(size_t i = 0; i < ids.size(); i++)
        if(alive[i])
            live.insert(ids[i]);
    for(const Lookup& l : lookups)
    {
        if(!alive[l.node] || (l.found_ms == NEVER && !live.count(l.target)))
        {
            m.lost++;
            continue;
        }
        m.time_ms.push_back(l.found_ms);
        // Found with no reply from the target: its routing-table record made it a responder.
        if(l.found_ms != NEVER)
            m.hops.push_back(l.hops == NEVER ? 0 : l.hops), m.queries.push_back(l.queries);
    }
    return m;
}

TEST_P(DhtSimulation, LookupsAndSwarmsHoldUpUnderLossChurnAndAPartition)
{
    const double loss = GetParam().loss;
    const bool floors = loss == 0.05;
    Run(60000); // warm-up
    next_churn_ms = now_ms + churn_every_ms;

    // Swarm k's members are nodes k, k + swarms, ... k + 23 swarms: evenly spread round the ring;
    // node `nodes - swarms + k` connects to it once its members are mature.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> swarm(swarms); // (node, index)
    std::vector<uint32_t> mature_ms;
    for(uint32_t k = 0; k < swarms; k++)
    {
        busy[nodes - swarms + k] = true;
        for(uint32_t j = 0; j < MEMBERS; j++)
        {
            const uint32_t node = k + swarms * j;
            swarm[k].push_back({node, Dht(node).StartJoinSwarm(dht_test::Id(80000 + k), SIZE)});
            ASSERT_NE(swarm[k].back().second, 0u);
        }
    }
    const uint32_t joined_at = now_ms;
    std::vector<uint32_t> member_mature(swarms * MEMBERS, NEVER);
    auto watch_members = [&]
    {
        for(uint32_t k = 0; k < swarms; k++)
            for(uint32_t j = 0; j < MEMBERS; j++)
            {
                auto [node, index] = swarm[k][j];
                uint32_t& at = member_mature[k * MEMBERS + j];
                if(at == NEVER && alive[node] && Dht(node).IsSwarmMature(index))
                    at = now_ms - joined_at;
            }
    };

    // Lookups while the swarms form.
    const std::vector<Lookup> lookups = Lookups(GetParam().lookups, false, 30000, watch_members);
    const LookupFigures l = Measure(lookups, alive, ids);
    if(now_ms - joined_at < 120000)
        Run(120000 - (now_ms - joined_at), watch_members);

    // Connecting nodes.
    std::vector<uint32_t> conn(swarms), conn_mature(swarms, NEVER);
    const uint32_t conn_at = now_ms;
    for(uint32_t k = 0; k < swarms; k++)
        conn[k] = Dht(nodes - swarms + k).StartConnSwarm(dht_test::Id(80000 + k), SIZE);
    Run(30000,
        [&]
        {
            for(uint32_t k = 0; k < swarms; k++)
                if(conn_mature[k] == NEVER && Dht(nodes - swarms + k).IsConnSwarmMature(conn[k]))
                    conn_mature[k] = now_ms - conn_at;
        });

    // A newcomer per swarm, between its first two members, and a member killed.
    std::vector<uint32_t> newcomer(swarms), listed(swarms, NEVER), gone(swarms, NEVER);
    std::vector<jxq::NetworkAddress> killed(swarms);
    const uint32_t changed_at = now_ms;
    for(uint32_t k = 0; k < swarms; k++)
    {
        jxq::DhtAddress id = dht_test::SpacedId(2 * (k + swarms / 2), 2 * nodes);
        newcomer[k] = Add(id);
        busy[newcomer[k]] = true;
        ASSERT_NE(Dht(newcomer[k]).StartJoinSwarm(dht_test::Id(80000 + k), SIZE), 0u);
        const uint32_t victim = swarm[k][MEMBERS / 2].first;
        killed[k] = f.nodes[victim].v4;
        if(alive[victim])
            Kill(victim);
    }
    Run(90000,
        [&]
        {
            if(now_ms % 1000)
                return;
            for(uint32_t k = 0; k < swarms; k++)
            {
                bool listed_now = false, held = false;
                for(auto [node, index] : swarm[k])
                    if(alive[node])
                    {
                        listed_now = listed_now || Lists(node, index, f.nodes[newcomer[k]].v4);
                        held = held || dht_test::Records(*Dht(node)._JoinSwarmTxns().Get(index), killed[k]);
                    }
                if(listed[k] == NEVER && listed_now)
                    listed[k] = now_ms - changed_at;
                if(gone[k] == NEVER && !held)
                    gone[k] = now_ms - changed_at;
            }
        });

    std::vector<uint32_t> alive_mature;
    for(uint32_t k = 0; k < swarms; k++)
        for(uint32_t j = 0; j < MEMBERS; j++)
            if(j != MEMBERS / 2 && alive[swarm[k][j].first])
                alive_mature.push_back(member_mature[k * MEMBERS + j]);
    std::printf("loss %.0f %%, %u nodes replaced by %u s of fabric time\n", loss * 100, replaced,
                now_ms / 1000);
    Print("lookups", l);
    std::printf(
        "swarms: members mature within 60 s %.1f %% (median %u ms, 99th %u ms); connecting nodes "
        "mature within 15 s %.0f %% (slowest %u ms); newcomers listed within 90 s %.0f %% (median %u ms); "
        "killed member gone median %u ms, slowest %u ms\n",
        100 * ShareAtMost(alive_mature, 60000), Quantile(alive_mature, 0.5), Quantile(alive_mature, 0.99),
        100 * ShareAtMost(conn_mature, 15000), Quantile(conn_mature, 1), 100 * ShareAtMost(listed, 90000),
        Quantile(listed, 0.5), Quantile(gone, 0.5), Quantile(gone, 1));
    std::fflush(stdout);
    // Half and half for five minutes, then lookups across the healed cut.
    Partition();
    Run(300000);
    Heal();
    const LookupFigures across = Measure(Lookups(100, true, 120000), alive, ids);

    Print("across the healed partition", across);
    std::printf("%u nodes replaced in %u s of fabric time\n", replaced, now_ms / 1000);
    EXPECT_GT(replaced, nodes / 10);
    if(!floors)
        return;
    EXPECT_GE(ShareAtMost(l.time_ms, 5000), 0.99);
    EXPECT_LE(Quantile(l.hops, 0.5), 4u);
    EXPECT_GE(ShareAtMost(alive_mature, 60000), 0.99);
    EXPECT_EQ(ShareAtMost(conn_mature, 15000), 1.0);
    EXPECT_EQ(ShareAtMost(gone, 70000), 1.0);
    EXPECT_GE(ShareAtMost(across.time_ms, 120000), 0.99);
}

// A fifth of the network, with the floors checked, fits a sanitizer leg (about 80 s under ASan);
// the full network runs for minutes even in a release build: run those instances with
// --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(Small, DhtSimulation, ::testing::Values(Scale{100, 4, 200, 0.05}), Name);
INSTANTIATE_TEST_SUITE_P(DISABLED_AtFivePercentLoss, DhtSimulation,
                         ::testing::Values(Scale{500, 20, 1000, 0.05}), Name);
INSTANTIATE_TEST_SUITE_P(DISABLED_AtOtherLosses, DhtSimulation,
                         ::testing::Values(Scale{500, 20, 1000, 0.0}, Scale{500, 20, 1000, 0.01},
                                           Scale{500, 20, 1000, 0.10}),
                         Name);
} // namespace
