// Fast sync between relay swarms of DHT nodes on the fabric: an empty node walks the whole window
// back and ends holding what its peers hold; a node a few minutes behind stops at its newest
// message and SyncAll walks again; the cloud stage fetches the hours a node lacks, keeps the
// complete ones in the cache file, and a restart fetches only the others.
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "qmx_net/src/mrc/mrc_fast_sync_cache.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "tests/qmx_net/src/mrc/cloud_msg_service_fake.h"
#include "tests/qmx_net/src/mrc/relay_fabric.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using mrc_test::MakeMessage;
using mrc_test::RelayFabric;
using mrc_test::RelayMessage;
using Source = jxq::MrcMessageRelayStore::PacketSource;
namespace packet = jxq::MrcSwarmPacket;
constexpr int64_t H = jxq::MrcSwarmHours::HOUR_MS;

int64_t Now(RelayFabric& r, uint32_t i) { return r.s.f.nodes[i].core->GetNetworkTime(); }

// Messages of nobody's making, none naming another (so each is a tip), at the times given.
std::vector<RelayMessage> Messages(const std::vector<int64_t>& times, uint64_t first_serial)
{
    std::vector<RelayMessage> made;
    for(size_t k = 0; k < times.size(); k++)
        made.push_back(MakeMessage({times[k], {}, 3, first_serial + k}));
    return made;
}

void Store(RelayFabric& r, uint32_t i, const std::vector<RelayMessage>& messages)
{
    for(const RelayMessage& m : messages)
        ASSERT_NE(r.nodes[i]->swarm->GetStore().Put(m.Id(), m.Get(), Source::SOURCE_PEER), nullptr);
}

bool HoldsAll(RelayFabric& r, uint32_t i, const std::vector<RelayMessage>& messages)
{
    for(const RelayMessage& m : messages)
        if(!r.Holds(i, m.Id()))
            return false;
    return true;
}

// The bodies of one kind of packet that the nodes got, after the two kind bytes.
std::vector<std::string> Got(RelayFabric& r, const std::vector<uint32_t>& nodes, uint8_t op)
{
    std::vector<std::string> bodies;
    for(uint32_t i : nodes)
        for(const std::string& p : r.nodes[i]->Received())
            if(p.size() > 2 && uint8_t(p[1]) == op)
                bodies.push_back(p.substr(2));
    return bodies;
}

std::vector<uint32_t> Others() { return {1, 2, 3, 4, 5, 6, 7, 8, 9}; }

template <typename T> T At(const std::string& body, size_t offset)
{
    T v;
    std::memcpy(&v, body.data() + offset, sizeof(v));
    return v;
}

// 300 messages over the last 40 hours, each a tip: more than a status (127 tips) offers.
TEST(FastSyncFabric, AnEmptyNodeWalksTheWindowBackAndEndsHoldingEveryMessage)
{
    RelayFabric r(5105, "FastSyncEmpty", 10);
    ASSERT_TRUE(r.mature);
    ASSERT_NE(r.RunUntilFastSyncEnds(10), 0u);
    std::vector<int64_t> times;
    for(int k = 0; k < 300; k++)
        times.push_back(Now(r, 0) - 40 * H + int64_t(k) * (40 * H / 300));
    const std::vector<RelayMessage> held = Messages(times, 1);
    for(uint32_t i = 1; i < 10; i++)
        Store(r, i, held);
    r.nodes[0]->Stop();
    r.Start(0);
    for(uint32_t t = 0; t < 30 && (r.nodes[0]->swarm->IsFastSyncRunning() || !HoldsAll(r, 0, held)); t++)
        r.s.f.net.Run(1000);
    EXPECT_TRUE(HoldsAll(r, 0, held));
    const auto state = r.nodes[0]->swarm->GetFastSyncState();
    EXPECT_FALSE(state.Running);
    EXPECT_LT(state.Cursor, Now(r, 0) - 39 * H); // it walked past the oldest message's hour
    for(const RelayMessage& m : held)
        EXPECT_EQ(r.nodes[0]->DeliveredCount(m.Id()), 1u);
    EXPECT_GE(Got(r, Others(), packet::PULL).size(), 3u); // 300 ids in lists of 128
}

TEST(FastSyncFabric, ANodeMinutesBehindStopsAtItsNewestMessageAndSyncAllWalksAgain)
{
    RelayFabric r(5106, "FastSyncBehind", 10, true);
    ASSERT_TRUE(r.mature);
    ASSERT_NE(r.RunUntilFastSyncEnds(10), 0u);
    const int64_t now = Now(r, 0);
    std::vector<int64_t> old_times, new_times;
    for(int k = 0; k < 40; k++)
        old_times.push_back(now - 3 * H + k * 60000);
    for(int k = 0; k < 20; k++)
        new_times.push_back(now - 300000 + k * 10000);
    const std::vector<RelayMessage> old = Messages(old_times, 1), fresh = Messages(new_times, 100);
    for(uint32_t i = 0; i < 10; i++)
        Store(r, i, old);
    r.nodes[0]->Stop();
    for(uint32_t i = 1; i < 10; i++)
        Store(r, i, fresh), r.nodes[i]->ClearRecords();
    r.Start(0);
    const int64_t newest = old.back().Get()->GetEnvelope()->Time.GetMs(); // in 32 ms steps
    EXPECT_EQ(r.nodes[0]->swarm->GetFastSyncState().LowerBound, newest);
    for(uint32_t t = 0; t < 20 && (r.nodes[0]->swarm->IsFastSyncRunning() || !HoldsAll(r, 0, fresh)); t++)
        r.s.f.net.Run(1000);
    EXPECT_TRUE(HoldsAll(r, 0, fresh));
    EXPECT_FALSE(r.nodes[0]->swarm->IsFastSyncRunning());
    const std::vector<std::string> queries = Got(r, Others(), packet::HASH_QUERY);
    ASSERT_FALSE(queries.empty());
    for(const std::string& q : queries)
        EXPECT_GE(At<int64_t>(q, 0), newest); // never below what it held
    std::set<uint64_t> fresh_ids;
    for(const RelayMessage& m : fresh)
        fresh_ids.insert(m.Id());
    for(const std::string& pull : Got(r, Others(), packet::PULL))
        for(int16_t k = 0; k < At<int16_t>(pull, 0); k++)
            EXPECT_TRUE(fresh_ids.count(At<uint64_t>(pull, 2 + 8 * size_t(k)))) << "pulled a held id";

    for(uint32_t i = 1; i < 10; i++)
        r.nodes[i]->ClearRecords();
    const int64_t resync = r.nodes[0]->swarm->GetStore().GetNow();
    r.nodes[0]->swarm->SyncAll();
    EXPECT_TRUE(r.nodes[0]->swarm->IsFastSyncRunning());
    r.s.f.net.Run(3000);
    EXPECT_FALSE(r.nodes[0]->swarm->IsFastSyncRunning());
    const std::vector<std::string> again = Got(r, Others(), packet::HASH_QUERY);
    ASSERT_FALSE(again.empty());
    EXPECT_GE(At<int64_t>(again.front(), 0), resync);
}

// One hour's package of the messages, as the service answers it.
std::string Package(int64_t hour, const std::vector<RelayMessage>& messages)
{
    jxq::MrcCloudPacketAssembler package(hour * 3600, hour * 3600 + 3600);
    for(const RelayMessage& m : messages)
        package.AddPacket(m.Get());
    package.Finalize();
    std::string file;
    package.GetFileData(file);
    return file;
}

// Node 0 names a cloud and a cache folder. Its empty store asks for the whole window, which holds
// messages in hours 10, 30 and 40; once they are in, the cache keeps those hours, and after a
// restart only the hours between them are asked for.
TEST(FastSyncFabric, TheCloudStageFetchesTheMissingHoursAndARestartSkipsThoseTheCacheKeeps)
{
    RelayFabric r(5107, "FastSyncCloud", 10, true);
    ASSERT_TRUE(r.mature);
    mrc_test::FakeMsgService service;
    jxq::NetworkServiceCore& core = *r.s.f.nodes[0].core;
    core.SetCachePath((r.tmp / "cache").c_str());
    r.nodes[0]->Stop();
    const std::string cloud = "https://127.0.0.1:" + std::to_string(service.Port()) + "/";
    const int64_t now = Now(r, 0);
    const int64_t start = (now - 48 * H) / H, present = now / H;
    std::vector<std::vector<RelayMessage>> hours;
    std::string body;
    for(int64_t index : {10, 30, 40})
    {
        hours.push_back(
            Messages({(start + index) * H + 1000, (start + index) * H + 2000}, uint64_t(index) * 10));
        body += Package(start + index, hours.back());
    }
    service.SetRange(start * 3600, present * 3600, body);
    r.Start(0, cloud);
    service.WaitForGets(1);
    EXPECT_EQ(service.Gets(), (std::vector<std::string>{"/msg/from/" + std::to_string(start * 3600) + "/to/" +
                                                        std::to_string(present * 3600)}));
    for(uint32_t t = 0; t < 60 && r.nodes[0]->swarm->GetFastSyncState().State != jxq::MrcFastSync::WALKING;
        t++)
        r.s.f.net.Run(1000);
    ASSERT_EQ(r.nodes[0]->swarm->GetFastSyncState().State, jxq::MrcFastSync::WALKING);
    for(const auto& hour : hours)
        EXPECT_TRUE(HoldsAll(r, 0, hour));
    const jxq::MrcSwarmHours::Flags kept = jxq::MrcFastSyncCache::Load(r.tmp / "cache", int32_t(start));
    EXPECT_EQ(kept.count(), 3u);
    EXPECT_TRUE(kept[10] && kept[30] && kept[40]);

    r.nodes[0]->Stop();
    r.Start(0, cloud);
    service.WaitForGets(5);
    const jxq::MrcSwarmHours after = r.nodes[0]->swarm->GetHours();
    ASSERT_EQ(after.GetStartHour(), start); // the test ran within one hour of the fabric's clock
    EXPECT_TRUE(after.IsComplete(10) && after.IsComplete(30) && after.IsComplete(40));
    auto range = [](int64_t from, int64_t to)
    { return "/msg/from/" + std::to_string(from * 3600) + "/to/" + std::to_string(to * 3600); };
    const std::vector<std::string> gets = service.Gets();
    ASSERT_EQ(gets.size(), 5u);
    EXPECT_EQ(std::set<std::string>(gets.begin() + 1, gets.end()),
              (std::set<std::string>{range(start + 40, present), range(start + 31, start + 40),
                                     range(start + 11, start + 30), range(start, start + 10)}));
}
} // namespace
