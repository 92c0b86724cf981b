/*
 * Tests the simulated network itself, then cores talking over it, then its manual clock. A typical
 * test adds hosts, puts cores or bare sockets on them, sends, and steps the fabric; datagrams wait
 * in its queue until Run or Deliver moves the clock. Results are read back from the sockets' and
 * recorders' lists, the link counters, the trace or the tap. Fixed seeds make the random
 * impairments repeatable.
 */
#include "tests/qmx_net/fabric/fabric.h"

#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

namespace
{
using fabric::Endpoint;
using fabric::Fabric;
using fabric::Host;

constexpr uint16_t PORT = 5000;

// Three cores talking plainly, masked and through a relay over links with every impairment.
std::vector<fabric::TraceEntry> Scenario(uint64_t seed)
{
    Fabric net(seed);
    // In order: delay 5 ms, jitter up to 10, loss 0.1, duplication 0.05, reordering 0.1 with a
    // hold of 10 ms, receive errors 0.02, not blocked. Set before any traffic, since each link
    // copies the defaults at its first use.
    net.Defaults() = {5, 10, 0.1, 0.05, 0.1, 10, 0.02, false};
    Host* hosts[3] = {&net.AddHost({"10.0.0.1/24"}), &net.AddHost({"10.0.0.2/24"}),
                      &net.AddHost({"10.0.0.3/24"})};
    jxq::NetworkServiceCore* cores[3];
    for(int i = 0; i < 3; i++)
    {
        cores[i] = &net.AddCore(*hosts[i]);
        cores[i]->Start("n", PORT, {}, jxq::NETSVC_PBC | jxq::NETSVC_HOB);
    }
    for(int round = 0; round < 40; round++)
    {
        for(int i = 0; i < 3; i++)
        {
            // The payload starts after six spare bytes, so the bytes just before the pointer given
            // to _Send belong to this string. The number differs for each send: round 2, core 1
            // sends "d7".
            std::string data = "      d" + std::to_string(round * 3 + i);
            jxq::NetworkAddress to = Endpoint(hosts[(i + 1) % 3]->Address4(), PORT);
            // Even rounds go plain, odd rounds masked.
            cores[i]->_Send(data.data() + 6, uint32_t(data.size() - 6), to,
                            round % 2 ? uint32_t(jxq::PSF_MASKED) : 0u);
            jxq::PacketBuf<2016, 32> relayed;
            relayed.Append("drelayed", 8);
            // Names both other hosts: for core 0 these are host 2 and, as to, host 1.
            cores[i]->Send(relayed, Endpoint(hosts[(i + 2) % 3]->Address4(), PORT), to, 0);
        }
        // Shorter than a slot, so each round ends in one tick of every core. The longest link
        // delay is 5 + 10 + 10 = 25 ms, so a datagram sent at the start of a round is due within
        // it.
        net.Run(30);
    }
    net.Run(500);
    return net.Trace();
}

TEST(Fabric, OneSeedOneTrace)
{
    std::vector<fabric::TraceEntry> first = Scenario(99), again = Scenario(99), other = Scenario(100);
    // Two empty traces would also be equal, so a busy one is required first.
    ASSERT_GT(first.size(), 200u);
    // Entries compare by time, sequence and hash of the bytes as well, so this also covers
    // whatever the cores draw at random and send.
    EXPECT_TRUE(first == again);
    EXPECT_FALSE(first == other);
    auto kinds = [](const std::vector<fabric::TraceEntry>& t, fabric::TraceEntry::Kind k)
    { return std::count_if(t.begin(), t.end(), [&](const auto& e) { return e.kind == k; }); };
    EXPECT_GT(kinds(first, fabric::TraceEntry::LOST), 0);
    EXPECT_GT(kinds(first, fabric::TraceEntry::RECEIVE_ERROR), 0);
    // Entries are added as the clock moves, drops at their sending and the rest at their arrival;
    // equal times are allowed.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end(),
                               [](const auto& a, const auto& b) { return a.time < b.time; }));
}

TEST(Fabric, ImpairmentRatesHold)
{
    Fabric net(3);
    Host& a = net.AddHost({"10.0.0.1/24"});
    Host& b = net.AddHost({"10.0.0.2/24"});
    // Only the direction from a to b is impaired, and the delay stays at its default of 1 ms.
    fabric::LinkSettings& link = net.Link(a, b);
    link.loss = 0.1;
    link.duplicate = 0.05;
    link.reorder = 0.2;
    link.reorder_ms = 10;
    fabric::RawSocket from(*a.Seam().transport), to(*b.Seam().transport);
    ASSERT_TRUE(from.Open(AF_INET));
    ASSERT_TRUE(to.Open(AF_INET, PORT));
    constexpr int N = 20000;
    for(int i = 0; i < N; i++)
    {
        from.SendTo(std::to_string(i), Endpoint("10.0.0.2", PORT));
        // One datagram per millisecond, so a held-back one, due 11 ms after its sending, is
        // overtaken by those sent in the next 9 ms.
        net.Deliver(1);
    }
    // Long enough for the last held-back datagrams to arrive.
    net.Deliver(100);
    std::vector<int> order;
    for(const auto& d : to.Received())
        order.push_back(std::stoi(d.bytes));
    std::set<int> unique(order.begin(), order.end());
    double lost = 1.0 - double(unique.size()) / N;
    // Arrivals beyond the first of each number, as a share of the numbers that arrived: 18900
    // arrivals of 18000 numbers would give 0.05.
    double duplicated = double(order.size() - unique.size()) / double(unique.size());
    // A datagram is reordered when one sent after it arrived first.
    std::set<int> seen_first;
    int reordered = 0, highest = -1;
    for(int n : order)
    {
        // Only a number's first arrival is judged; a late copy would otherwise pass for a
        // reordered datagram.
        if(!seen_first.insert(n).second)
            continue;
        if(n < highest)
            reordered++;
        highest = std::max(highest, n);
    }
    EXPECT_NEAR(lost, 0.1, 0.015);
    EXPECT_NEAR(duplicated, 0.05, 0.01);
    // Slightly under 0.2 is expected: about one held-back datagram in twenty has a copy that isn't
    // held back and arrives on time, leaving roughly 0.19.
    EXPECT_NEAR(double(reordered) / double(unique.size()), 0.2, 0.02);
    fabric::LinkCounters c = net.Counters(a, b);
    EXPECT_EQ(c.sent, uint64_t(N));
    // Loss is decided before duplication, so a lost datagram has no copy and each loss is exactly
    // one missing number. Copies raise delivered but not sent.
    EXPECT_EQ(c.lost, uint64_t(N) - unique.size());
    EXPECT_EQ(c.delivered, order.size());
}

// Two hosts, each with a bare socket on PORT.
struct TwoSockets
{
    explicit TwoSockets(uint64_t seed) : net(seed) {}
    bool Open() { return sa.Open(AF_INET, PORT) && sb.Open(AF_INET, PORT); }
    // Declared first because the members below are built from it; it is also destroyed last, after
    // the sockets that use its hosts' transports.
    Fabric net;
    Host& a = net.AddHost({"10.0.0.1/24"});
    Host& b = net.AddHost({"10.0.0.2/24"});
    fabric::RawSocket sa{*a.Seam().transport}, sb{*b.Seam().transport};
};

TEST(Fabric, PartitionsBlockAndHeal)
{
    TwoSockets t(4);
    ASSERT_TRUE(t.Open());
    // The names bind by position, so they must follow the order in which TwoSockets declares its
    // members.
    auto& [net, a, b, sa, sb] = t;
    auto exchange = [&]
    {
        sa.SendTo("a", Endpoint("10.0.0.2", PORT));
        sb.SendTo("b", Endpoint("10.0.0.1", PORT));
        net.Deliver(10);
        // What b has received, then what a has. The lists keep growing, so the counts are totals
        // since the start, not per exchange.
        return std::make_pair(sb.Received().size(), sa.Received().size());
    };
    net.Partition(a, b, false);
    EXPECT_EQ(exchange(), std::make_pair(size_t(0), size_t(1)));
    // Now the way from b to a is blocked too, and both totals stand still.
    net.Partition(a, b);
    EXPECT_EQ(exchange(), std::make_pair(size_t(0), size_t(1)));
    net.Heal(a, b);
    EXPECT_EQ(exchange(), std::make_pair(size_t(1), size_t(2)));
    // The way from a to b was blocked during two exchanges, the way back during one.
    EXPECT_EQ(net.Counters(a, b).blocked, 2u);
    EXPECT_EQ(net.Counters(b, a).blocked, 1u);
}

TEST(Fabric, DropLosesOnlyTheDatagramsItChooses)
{
    TwoSockets t(7);
    ASSERT_TRUE(t.Open());
    auto& [net, a, b, sa, sb] = t;
    // Called under the fabric's lock, so it only looks at its arguments. The sender is part of the
    // test: b's own "2" must get through.
    net.drop = [&](const Host& from, const Host&, const uint8_t* data, uint32_t len)
    { return &from == &a && std::string(reinterpret_cast<const char*>(data), len) == "2"; };
    for(const char* d : {"0", "1", "2", "3"})
    {
        sa.SendTo(d, Endpoint("10.0.0.2", PORT));
        sb.SendTo(d, Endpoint("10.0.0.1", PORT));
    }
    // All the datagrams are due at the same millisecond, so they arrive in the order sent and the
    // joined texts can be compared.
    net.Deliver(10);
    auto bytes = [](fabric::RawSocket& s)
    {
        std::string all;
        for(const auto& d : s.Received())
            all += d.bytes;
        return all;
    };
    EXPECT_EQ(bytes(sb), "013");
    EXPECT_EQ(bytes(sa), "0123");
    EXPECT_EQ(net.Counters(a, b).lost, 1u);
    EXPECT_EQ(net.Counters(b, a).lost, 0u);
    std::vector<fabric::TraceEntry> trace = net.Trace();
    auto lost = std::find_if(trace.begin(), trace.end(),
                             [](const auto& e) { return e.kind == fabric::TraceEntry::LOST; });
    ASSERT_NE(lost, trace.end());
    // The counters showed a single loss, so the first one found is the chosen datagram.
    EXPECT_EQ(lost->from, a.Number());
}

TEST(Fabric, ThreeCoresExchangeWithoutASocket)
{
    Fabric net(5);
    Host* hosts[3] = {&net.AddHost({"10.0.0.1/24"}), &net.AddHost({"10.0.0.2/24"}),
                      &net.AddHost({"10.0.0.3/24"})};
    jxq::NetworkServiceCore* cores[3];
    fabric::PacketRecorder got[3];
    for(int i = 0; i < 3; i++)
    {
        cores[i] = &net.AddCore(*hosts[i]);
        ASSERT_TRUE(cores[i]->Start("n", PORT, {}, 0));
        got[i].BindTo(*cores[i], 'd');
    }
    for(int i = 0; i < 3; i++)
        for(int j = 0; j < 3; j++)
            if(i != j)
            {
                std::string data = "d" + std::to_string(i);
                cores[i]->_Send(data.data(), 2, Endpoint(hosts[j]->Address4(), PORT), 0);
            }
    char broadcast[] = "db";
    // The broadcast address of the hosts' /24 subnet, so one send reaches all three.
    cores[0]->_Send(broadcast, 2, Endpoint("10.0.0.255", PORT), 0); // the sender's own core too
    net.Run(100);
    for(int j = 0; j < 3; j++)
    {
        auto packets = got[j].Packets();
        // Two direct packets from the other cores and one broadcast; core 0 gets "d1", "d2" and
        // its own "db".
        ASSERT_EQ(packets.size(), 3u) << j;
        for(const auto& p : packets)
        {
            // The second character names the sender, "d2" giving host 2, while "db" came from core
            // 0.
            int from = p.bytes == "db" ? 0 : p.bytes[1] - '0';
            EXPECT_EQ(p.sender, Endpoint(hosts[from]->Address4(), PORT));
        }
    }
}

bool Contains(const std::string& haystack, const uint8_t* key)
{
    // The length is given explicitly, as a key may contain a zero byte that would end a C string.
    return haystack.find(std::string(reinterpret_cast<const char*>(key), 16)) != std::string::npos;
}

TEST(Fabric, TheCloakingKeyChangesPerStartAndIsNeverSent)
{
    Fabric net(6);
    Host& a = net.AddHost({"10.0.0.1/24"});
    Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    std::vector<std::string> sent;
    // The tap sees each datagram as it is put on a link, before any loss, so sent holds everything
    // the cores put on the wire.
    net.tap = [&](const Host&, const Host&, const uint8_t* data, uint32_t len)
    { sent.emplace_back(reinterpret_cast<const char*>(data), len); };
    std::set<std::string> keys;
    for(int start = 0; start < 3; start++)
    {
        ASSERT_TRUE(ca.Start("a", PORT, {}, jxq::NETSVC_PBC | jxq::NETSVC_HOB));
        ASSERT_TRUE(cb.Start("b", PORT, {}, jxq::NETSVC_PBC | jxq::NETSVC_HOB));
        // Copied out now, since the next start changes the key.
        keys.insert(std::string(reinterpret_cast<const char*>(ca.GetCloakingKey()), 16));
        keys.insert(std::string(reinterpret_cast<const char*>(cb.GetCloakingKey()), 16));
        for(int i = 0; i < 20; i++)
        {
            std::string data = "      d" + std::string(40, char('a' + i));
            ca._Send(data.data() + 6, uint32_t(data.size() - 6), Endpoint("10.0.0.2", PORT),
                     jxq::PSF_PLAIN_AND_MASKED);
            jxq::PacketBuf<2016, 32> relayed;
            relayed.Append(data.data() + 6, uint32_t(data.size() - 6));
            cb.Send(relayed, Endpoint("10.0.0.1", PORT), Endpoint("10.0.0.1", PORT), jxq::PSF_MASKED);
        }
        net.Run(200);
        // The list isn't cleared between starts, so the current keys are also looked for in the
        // traffic of earlier ones.
        for(const std::string& d : sent)
        {
            EXPECT_FALSE(Contains(d, ca.GetCloakingKey()));
            EXPECT_FALSE(Contains(d, cb.GetCloakingKey()));
        }
        ca.Stop();
        cb.Stop();
    }
    // Three starts of two cores, with no key seen twice.
    EXPECT_EQ(keys.size(), 6u);
    // Makes sure the search above had real traffic to look through; the loops alone make 120
    // sends.
    EXPECT_GT(sent.size(), 100u);
}

TEST(ManualClock, OtherThreadsSleepUntilTheClockMoves)
{
    fabric::ManualClock clock;
    std::atomic<bool> stop{false};
    auto sleeping = std::async(std::launch::async, [&] { return clock.Sleep(500, stop); });
    // These 50 ms are real time. They also let the sleeper begin while the clock is at its start;
    // beginning after the advance, it would wait for a later time.
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // One millisecond short of the sleep's end, so the sleeper must stay asleep until the next
    // advance.
    clock.Advance(499);
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(1);
    ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(sleeping.get());

    auto ended = std::async(std::launch::async, [&] { return clock.Sleep(500, stop); });
    // Set before the wake, so the woken thread finds it. The clock doesn't move here, and the
    // sleep reports false because it was cut short.
    stop = true;
    clock.Wake();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(ended.get());

    // On the stepping thread a sleep moves the clock itself.
    std::atomic<bool> never{false};
    int64_t before = clock.Elapsed();
    EXPECT_TRUE(clock.Sleep(100, never));
    EXPECT_EQ(clock.Elapsed(), before + 100);
}
} // namespace
