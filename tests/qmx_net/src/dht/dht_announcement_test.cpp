#include "qmx_net/src/dht/dht_tx_join_swarm.h"

#include "qmx_net/src/dht/dht_message_compose.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using dht_test::SwarmFabric;
using dht_test::Wire;
using Join = jxq::DhtTxJoinSwarm;

// Four paused cores that vote each other's addresses, all members of one swarm.
class DhtAnnouncementTest : public ::testing::Test
{
protected:
    static constexpr uint32_t N = 4;
    SwarmFabric s{23, ::testing::UnitTest::GetInstance()->current_test_info()->name(), N, jxq::NETSVC_PAUSED};
    jxq::NetworkServiceCore& core = *s.f.nodes[0].core;
    uint32_t index = JoinAll();
    std::vector<std::unique_ptr<dht_test::Responder>> movers;
    Join& J() { return *s.Dht(0)._JoinSwarmTxns().Get(index); }

    uint32_t JoinAll()
    {
        for(uint32_t i = 1; i < N; i++)
            s.Dht(i).StartJoinSwarm(s.swarm, 6);
        return s.Dht(0).StartJoinSwarm(s.swarm, 6);
    }
    // Runs past the discovery every member starts with.
    void FinishDiscovery()
    {
        for(int step = 0; step < 200 && J().discovery_started_at; step++)
            s.f.net.Run(100);
        ASSERT_EQ(J().discovery_started_at, 0);
    }
    // Milliseconds until the next announcement is due.
    int64_t NextDue() { return J().last_announce_at.load() + Join::ANNOUNCE_PERIOD_MS - J()._Now(); }

    // Responders the member asks, all seeing it at another address: eight distinct hosts more
    // than all the earlier moves had outweigh them and the votes of its real peers; the next tick
    // sees the new address.
    void MoveExternalAddress(const char* ip)
    {
        const jxq::NetworkAddress seen = dht_test::V4(ip, 6881);
        for(size_t i = 0, more = movers.size() + 8; i < more; i++)
        {
            const uint32_t n = uint32_t(movers.size());
            auto& r = *movers.emplace_back(std::make_unique<dht_test::Responder>(
                s.f.net, "10.253." + std::to_string(n) + ".1", dht_test::Id(990 + n)));
            r.ip = Wire(seen);
            s.Dht(0)._SendPing(r.at);
        }
        s.f.net.Deliver(10);
        ASSERT_EQ(core.GetExternalAddress(), seen.v4);
        s.f.net.Run(200);
    }

    // The seconds until the member's announcement runs, or 0 when none starts within the limit.
    uint32_t SecondsUntilAnnouncing(uint32_t max_seconds)
    {
        for(uint32_t t = 1; t <= max_seconds; t++)
        {
            s.f.net.Run(1000);
            if(J().announce_started_at)
                return t;
        }
        return 0;
    }
    // Runs until the running announcement has ended.
    void FinishAnnouncement()
    {
        ASSERT_NE(J().announce_started_at, 0);
        s.f.net.Run(uint32_t(Join::ANNOUNCE_RUNS_MS) + 1000);
        ASSERT_EQ(J().announce_started_at, 0);
    }
};

TEST_F(DhtAnnouncementTest, APausedCoreAnnouncesOnlyOnceResumedThenOnEveryAddressChange)
{
    ASSERT_NE(core.GetExternalAddress().IP, 0u) << "no voted address";
    // Created under the pause: the first announcement is a full period away, and the end of the
    // first discovery leaves it there.
    EXPECT_EQ(J().last_announce_at.load(), J()._Now());
    FinishDiscovery();
    EXPECT_GT(NextDue(), 700000);
    // Neither time nor an address change brings it forward while paused.
    EXPECT_EQ(SecondsUntilAnnouncing(60), 0u);
    MoveExternalAddress("10.99.0.1");
    EXPECT_GT(NextDue(), 200000);

    // Resumed: the next one in about ten seconds.
    core.ResumeDataService();
    const uint32_t resumed = SecondsUntilAnnouncing(15);
    EXPECT_GE(resumed, 10u);
    EXPECT_LE(resumed, 11u);
    FinishAnnouncement();

    // The next is minutes away, but a new external address brings it forward to seconds.
    EXPECT_GT(NextDue(), 300000);
    MoveExternalAddress("10.99.0.2");
    const uint32_t moved = SecondsUntilAnnouncing(15);
    EXPECT_GE(moved, 9u);
    EXPECT_LE(moved, 11u);
}

TEST_F(DhtAnnouncementTest, AnnouncementsRecurSixToEighteenMinutesApart)
{
    FinishDiscovery();
    core.ResumeDataService();
    ASSERT_NE(SecondsUntilAnnouncing(12), 0u);
    FinishAnnouncement();
    // Each end of an announcement draws the next: spread over the whole 6 to 18 minutes.
    int64_t soonest = INT64_MAX, latest = 0;
    for(int draw = 0; draw < 400; draw++)
    {
        os::CriticalSection::Holder hold(J().lock);
        J().announce_started_at = J()._Now();
        J()._StopAllActiveWorks();
        const int64_t next = NextDue();
        soonest = std::min(soonest, next), latest = std::max(latest, next);
    }
    EXPECT_GE(soonest, 360000);
    EXPECT_LT(soonest, 400000);
    EXPECT_LE(latest, 1080000);
    EXPECT_GT(latest, 1040000);

    // The drawn time holds: none before it, one right after.
    const int64_t next = NextDue();
    s.f.net.Run(uint32_t(next) - 2000);
    EXPECT_EQ(J().announce_started_at, 0);
    EXPECT_NE(SecondsUntilAnnouncing(3), 0u);
}

TEST_F(DhtAnnouncementTest, AnAnnouncementAskedForDuringADiscoveryStartsOnceItEnds)
{
    // Resumed while the first discovery runs: an announcement is due in ten seconds, and the end of
    // the discovery (ten seconds after joining) must not push it 6 to 18 minutes on.
    ASSERT_NE(J().discovery_started_at, 0);
    core.ResumeDataService();
    const uint32_t resumed = SecondsUntilAnnouncing(15);
    EXPECT_GE(resumed, 10u);
    EXPECT_LE(resumed, 12u);
    EXPECT_EQ(J().discovery_started_at, 0);

    // Asked for again while a rediscovery runs: the same.
    FinishAnnouncement();
    {
        os::CriticalSection::Holder hold(J().lock);
        J()._StartActiveDiscovery(true);
    }
    ASSERT_NE(J().discovery_started_at, 0);
    s.Dht(0).InitiatePeerAnnoucement();
    const uint32_t asked = SecondsUntilAnnouncing(15);
    EXPECT_GE(asked, 9u);
    EXPECT_LE(asked, 12u);
}
} // namespace
