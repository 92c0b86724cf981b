// Three cores on real UDP sockets on loopback, their ticks stepped by the test, each with its
// receive threads: two push the first pieces of an item to the third, which pulls the rest from
// them and delivers it verified.
#include "qmx_net/src/gdp/gossip_data_propagation.h"

#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace
{
// Until every gossip datagram sent has been received, or none more has come for 50 ms (the
// sockets drop what overflows their buffers), at most 2 s.
void AwaitGossipQuiet(dht_test::LoopbackCores& lo)
{
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    uint64_t last = 0;
    for(auto now = start; now - start < std::chrono::seconds(2); now = std::chrono::steady_clock::now())
    {
        uint64_t sent = 0, received = 0;
        for(auto& c : lo.cores)
        {
            const jxq::GdpCounters& n = c->GetGossipData()->Counters();
            sent += n.sent_packets, received += n.received_packets;
        }
        if(received >= sent || (received == last && now - moved > std::chrono::milliseconds(50)))
            return;
        if(received != last)
            last = received, moved = now;
        std::this_thread::yield();
    }
}

TEST(GdpLoopback, ThreeCoresMoveAMultiMegabyteItem)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gdp_loopback_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    jxq::MainlineDHT::SetBootstrapSettings({}, {});
    std::array<gdp_test::StoreSlot, 3> slots;
    {
        dht_test::LoopbackCores lo;
        for(uint32_t i = 0; i < 3; i++)
        {
            jxq::NetworkServiceCore& c =
                lo.Add(dht_test::Id(7000 + i), (dir / std::to_string(i)).c_str(), nullptr, jxq::NETSVC_GDP);
            ASSERT_NE(c.GetGossipData(), nullptr);
            c.GetGossipData()->SetOnDataCallback(0, &slots[i]);
            c.GetGossipData()->Permissions(0).PeerLimit = 8 << 20;
        }
        const std::string item = gdp_test::Item(3 << 20, 21);
        const jxq::HashValue h = gdp_test::HashOf(item);
        slots[0].Put(item);
        slots[1].Put(item);
        // 127.0.0.1 is refused as a destination of our own; the rest of 127/8 reaches the same sockets.
        const jxq::NetworkAddress to = dht_test::V4("127.0.0.2", uint16_t(lo.cores[2]->GetUdpPort()));
        for(uint32_t i = 0; i < 2; i++)
            lo.cores[i]->GetGossipData()->Send(reinterpret_cast<const uint8_t*>(item.data()),
                                               uint32_t(item.size()), h, {0}, to);
        for(uint32_t t = 0; t < 300 && !slots[2].assembled; t++)
        {
            AwaitGossipQuiet(lo);
            lo.Step();
        }
        EXPECT_EQ(slots[2].assembled.load(), 1u);
        EXPECT_EQ(slots[2].Get(h), item);
        // How the pulls split between the holders follows the real sockets' timing (the fabric
        // test pins that down); what they sent together must at least carry the item.
        EXPECT_GE(lo.cores[0]->GetGossipData()->Counters().sent_bytes.load() +
                      lo.cores[1]->GetGossipData()->Counters().sent_bytes.load(),
                  item.size());
        for(auto& c : lo.cores)
            c->GetGossipData()->SetOnDataCallback(0, nullptr);
    }
    std::filesystem::remove_all(dir);
}
} // namespace
