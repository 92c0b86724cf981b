#include "qmx_net/src/dht/dht_proximity_queue.h"

#include "qmx_net/src/dht/dht_txn.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Queue = jxq::DhtTxn::Queue;
using dht_test::Id;
using dht_test::V4;

jxq::NetworkAddress Endpoint(uint32_t i) { return V4("10.9.0.1", uint16_t(1000 + i)); }

// A full queue at distances 10, 20, ..., 40 four times: entries 0..7 from seeds 0..7.
Queue FullQueue()
{
    Queue q;
    const int32_t distances[] = {10, 20, 30, 30, 40, 40, 40, 40};
    for(uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(q.AddNew(Id(i), Endpoint(i), 5, distances[i], 1.0f), int(i));
    return q;
}

std::vector<int32_t> Distances(const Queue& q)
{
    std::vector<int32_t> d;
    for(uint32_t i = 0; i < q.count; i++)
        d.push_back(q.entries[i].distance);
    return d;
}

TEST(DhtProximityQueue, AFullQueueTakesATieInFrontAndRefusesAFartherNode)
{
    Queue q = FullQueue();
    EXPECT_EQ(q.Add(Id(50), Endpoint(50), 9, 41, 1.0f), Queue::REJECTED);
    EXPECT_EQ(Distances(q), (std::vector<int32_t>{10, 20, 30, 30, 40, 40, 40, 40}));

    EXPECT_EQ(q.Add(Id(51), Endpoint(51), 9, 40, 1.0f), Queue::INSERTED);
    EXPECT_EQ(q.count, 8u);
    EXPECT_EQ(q.entries[4].id, Id(51));        // in front of the other distance-40 entries
    EXPECT_EQ(q.Find(Id(7), Endpoint(7)), -1); // the last one fell out
    EXPECT_EQ(q.Find(Id(6), Endpoint(6)), 7);

    // AddNew goes behind its ties, so at a full queue's last distance it is the one to fall out.
    EXPECT_EQ(q.AddNew(Id(52), Endpoint(52), 9, 40, 1.0f), -1);
    EXPECT_EQ(q.AddNew(Id(53), Endpoint(53), 9, 30, 1.0f), 4);
}

TEST(DhtProximityQueue, TheSameNodeIsUpdatedAndAnotherAtItsDistanceIsNot)
{
    Queue q;
    ASSERT_EQ(q.Add(Id(1), Endpoint(1), 100, 30, -1), Queue::INSERTED);
    EXPECT_EQ(q.entries[0].last_seen, 100u - 6001u); // unknown latency: never heard from
    EXPECT_EQ(q.entries[0].added, 100u);
    EXPECT_EQ(q.entries[0].last_touched, 100u);

    EXPECT_EQ(q.Add(Id(1), Endpoint(1), 130, 30, 4.0f), Queue::UPDATED);
    EXPECT_EQ(q.count, 1u);
    EXPECT_EQ(q.entries[0].last_seen, 130u);
    EXPECT_EQ(q.entries[0].added, 100u);

    // Same id from another endpoint, another id at the same endpoint: new entries in front.
    EXPECT_EQ(q.Add(Id(1), Endpoint(2), 140, 30, 0.0f), Queue::INSERTED);
    EXPECT_EQ(q.Add(Id(3), Endpoint(1), 140, 30, 0.0f), Queue::INSERTED);
    EXPECT_EQ(q.entries[0].id, Id(3));
    EXPECT_EQ(q.entries[0].last_seen, 140u); // latency 0 is known

    q.Remove(Endpoint(1), 29); // no entry at that distance
    EXPECT_EQ(q.count, 3u);
    q.Remove(Endpoint(1), -1); // the first with the endpoint
    ASSERT_EQ(q.count, 2u);
    EXPECT_EQ(q.entries[0].address, Endpoint(2));
    EXPECT_EQ(q.entries[1].id, Id(1));
}
} // namespace
