#pragma once
// Relay swarms of n DHT nodes on the fabric, each main swarm joined through swarm broadcast, with
// stores from a factory per node (in memory, or RocksDB folders for restarts).
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrc_test
{
// n DHT nodes whose relays share the main swarm; each node's stores come from its own factory.
class RelayFabric
{
public:
    dht_test::SwarmFabric s;
    std::vector<uint32_t> ids;
    std::vector<jxq::itfc::StorageFactory*> factories;
    std::vector<std::unique_ptr<SwarmNode>> nodes;
    testing_support::TempFolder tmp;

    RelayFabric(uint64_t seed, const std::string& name, uint32_t n, bool on_disk = false) : s(seed, name, n)
    {
        for(uint32_t i = 0; i < n; i++)
        {
            ids.push_back(s.f.nodes[i].core->_GetSwarmBroadcast()->_Join(s.swarm, nullptr, 6, "relay"));
            factories.push_back(on_disk ? jxq::AllocateUnifiedStorageFactory(tmp / std::to_string(i),
                                                                             jxq::ROCKS_MERGE_ALL, "", "",
                                                                             jxq::ROCKS_MERGE_ALL)
                                        : jxq::AllocateMemoryStorageFactory());
        }
        mature = s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120) != 0;
        for(uint32_t i = 0; i < n; i++)
            Start(i);
    }
    ~RelayFabric()
    {
        nodes.clear();
        for(jxq::itfc::StorageFactory* f : factories)
            f->Release();
    }
    // Node i's swarm afresh, its host naming the cloud's root URL when one is given.
    void Start(uint32_t i, const std::string& cloud_root = "")
    {
        if(nodes.size() <= i)
            nodes.resize(i + 1);
        nodes[i] = std::make_unique<SwarmNode>(*s.f.nodes[i].core);
        nodes[i]->host.SetCloudRootUrl(cloud_root);
        EXPECT_TRUE(nodes[i]->Start(ids[i], factories[i]));
    }
    // Every link between nodes (both ways) set to the settings.
    void SetLinks(const fabric::LinkSettings& settings)
    {
        s.f.net.Defaults() = settings;
        for(auto& from : s.f.nodes)
            for(auto& to : s.f.nodes)
                if(from.host != to.host)
                    s.f.net.Link(*from.host, *to.host) = settings;
    }
    // Node i's envelope of about 300 bytes, broadcast with local delivery; its id.
    uint64_t Send(uint32_t i, uint64_t serial)
    {
        const int64_t now = s.f.nodes[i].core->GetNetworkTime();
        std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, 0x1, 0, {{0, false, 13, 8}});
        reinterpret_cast<jxq::MrcEnvelope*>(e.data())->Time = jxq::NetTimestamp::FromMs(now);
        std::memcpy(e.data() + e.size() - 8, &serial, 8);
        const uint64_t id = nodes[i]->swarm->BroadcastEnvelope(
            reinterpret_cast<const jxq::MrcEnvelope*>(e.data()), uint32_t(e.size()), 0, true);
        EXPECT_NE(id, 0u);
        return id;
    }
    bool Holds(uint32_t i, uint64_t id) { return nodes[i]->swarm->GetStore().Get(id, false) != nullptr; }
    bool AllHold(const std::vector<uint64_t>& sent)
    {
        for(uint32_t i = 0; i < nodes.size(); i++)
            for(uint64_t id : sent)
                if(!Holds(i, id))
                    return false;
        return true;
    }
    // Runs a second at a time until every node holds every message; the seconds it took, or 0.
    uint32_t RunUntilAllHold(const std::vector<uint64_t>& sent, uint32_t max_seconds)
    {
        for(uint32_t t = 1; t <= max_seconds; t++)
        {
            s.f.net.Run(1000);
            if(AllHold(sent))
                return t;
        }
        return 0;
    }
    // Runs a second at a time until no node's fast sync runs; the seconds it took, or 0.
    uint32_t RunUntilFastSyncEnds(uint32_t max_seconds)
    {
        for(uint32_t t = 1; t <= max_seconds; t++)
        {
            s.f.net.Run(1000);
            if(std::none_of(nodes.begin(), nodes.end(),
                            [](const auto& n) { return n && n->swarm->IsFastSyncRunning(); }))
                return t;
        }
        return 0;
    }
    std::vector<uint64_t> Tips(uint32_t i)
    {
        std::vector<uint8_t> status;
        nodes[i]->swarm->GetStore().BuildStatus(status);
        std::vector<uint64_t> tips(status[1]);
        std::memcpy(tips.data(), status.data() + 2, 8 * tips.size());
        std::sort(tips.begin(), tips.end());
        return tips;
    }
    bool mature = false;
};

} // namespace mrc_test
