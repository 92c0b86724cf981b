// Three replicated stores on cores with real UDP sockets on loopback: their receive threads take
// packets and blobs while the test thread saves, loads and works, and the three converge.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using dkvs_test::OwnerKeyPair;
using dkvs_test::OwnerOf;
using dkvs_test::Secret;

TEST(DkvsLoopback, ThreeStoresConvergeBesideTheirReceiveThreads)
{
    // Set before the first core is added, so the nodes meet through the seed file written below.
    jxq::MainlineDHT::SetBootstrapSettings({}, {});
    testing_support::TempFolder dir;
    dht_test::LoopbackCores lo;
    // Core 0 starts without a node file: its UDP port goes into the seed file that the other two
    // start from.
    lo.Add(dht_test::SpacedId(0, 3), (dir / "0").c_str(), nullptr, jxq::NETSVC_HOB | jxq::NETSVC_GDP);
    // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
    const std::string seed = dir / "seed.nodes";
    ASSERT_TRUE(os::File::SaveText(
        seed.c_str(), rt::String_Ref("127.0.0.2:" + std::to_string(lo.cores[0]->GetUdpPort()) + "\r\n")));
    for(uint32_t i = 1; i < 3; i++)
        lo.Add(dht_test::SpacedId(i, 3), (dir / std::to_string(i)).c_str(), seed.c_str(),
               jxq::NETSVC_HOB | jxq::NETSVC_GDP);
    std::vector<uint32_t> ids;
    // All three join the same swarm address, but each id comes from its own core, so ids[i] is
    // used only with cores[i].
    for(auto& c : lo.cores)
        ids.push_back(c->GetGossipData()->Join(dht_test::Id(777), 8, "dkvs"));
    auto peered = [&]
    {
        // With three cores, each must list the two others; one missing link keeps the wait going.
        for(uint32_t i = 0; i < 3; i++)
            if(lo.cores[i]->GetDHT()->GetSwarmPeers(ids[i]).Count() < 2)
                return false;
        return true;
    };
    for(int step = 0; step < 1500 && !peered(); step++)
        lo.Tick();
    ASSERT_TRUE(peered());

    std::vector<std::unique_ptr<dkvs_test::StoreNode>> stores;
    for(uint32_t i = 0; i < 3; i++)
    {
        stores.push_back(std::make_unique<dkvs_test::StoreNode>(*lo.cores[i]));
        ASSERT_TRUE(stores.back()->Start(ids[i]));
    }
    struct Value
    {
        uint8_t owner;
        std::string bytes;
    };
    std::vector<Value> values;
    // Six owners, 40 to 45, give six separate keys in slot 1, with sizes from 10 bytes (i = 0) to
    // 7510 (i = 5).
    for(uint8_t i = 0; i < 6; i++)
        values.push_back({uint8_t(40 + i), std::string(size_t(i) * 1500 + 10, char('k' + i))});
    auto readable = [&](dkvs_test::StoreNode& s, const Value& v)
    {
        std::string out;
        return s->LoadPublic(1, OwnerOf(OwnerKeyPair(v.owner)), Secret(v.owner), out, nullptr, nullptr, true,
                             false, true) &&
               out == v.bytes;
    };
    auto done = [&]
    {
        // Equal roots alone prove little: stores that are still empty agree too, and a record can
        // be in the tree before its blob is stored. So every value must also be readable from
        // every store.
        for(auto& s : stores)
            if((*s)->GetRootChecksum() != (*stores[0])->GetRootChecksum())
                return false;
        for(auto& s : stores)
            for(const Value& v : values)
                if(!readable(*s, v))
                    return false;
        return true;
    };
    // The loop can't end before all six saves, since an unsaved value is unreadable. Step 4 saves
    // value 4 through store 1.
    for(int step = 0; step < 3000 && !done(); step++)
    {
        if(step < int(values.size()))
        {
            const Value& v = values[step];
            (*stores[step % 3])
                ->SavePublic(1, OwnerKeyPair(v.owner), lo.cores[step % 3]->GetNetworkTime(), v.bytes.data(),
                             uint32_t(v.bytes.size()), Secret(v.owner), 1);
        }
        lo.Tick();
        // The test thread drives the stores' service rounds and proof-of-work slices itself, one
        // of each per store and step.
        for(auto& s : stores)
        {
            (*s)->_ServiceRound();
            (*s)->_WorkSlice();
        }
    }
    EXPECT_TRUE(done());
    // The stores were built on the cores in lo, so they go while those still exist.
    stores.clear();
}
} // namespace
