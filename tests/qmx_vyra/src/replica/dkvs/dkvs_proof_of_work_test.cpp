// The work thread's passes, stepped one at a time on a test clock: a save worked to its target
// and published, renewals of kept-alive keys only below their renew-below days, a target of 0
// dropped, a slice short of the minimum publishing nothing, a proof of an older version than the
// key's not installed, the 5-second rate window, pending work after a restart and a stop in the
// middle of a slice; and the thread itself on the machine's clock.
#include "qmx_vyra/src/replica/dkvs/dkvs_proof_of_work.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_records.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using osn::DkvsProofOfWork;
using osn::KVPairMetadataLocal;
using osn::KVPairMetadataNet;
using osn::KVPairMetadataPendingPoW;
constexpr int64_t NOW = 1700000000000;
constexpr uint64_t DAY = 86400000;

// Wall time that moves on by step at every read: 0 keeps a slice going until its target.
class SteppingClock : public jxq::NetworkClock
{
public:
    std::atomic<int64_t> now{1000000}, step{0};
    int64_t MonotonicMs() override { return WallMs(); }
    int64_t WallMs() override { return now.fetch_add(step.load()); }
    bool Sleep(uint32_t ms, const std::atomic<bool>& stop) override
    {
        now += ms;
        return !stop.load();
    }
    void Wake() override {}
};

class RecordingHost : public osn::DkvsWorkHost
{
public:
    std::atomic<bool> allowed{true};
    std::atomic<int64_t> network_time{NOW};
    std::mutex lock;
    std::vector<KVPairMetadataNet> published;
    std::latch* first_published = nullptr;

    int64_t GetNetworkTime() override { return network_time; }
    bool IsWorkAllowed() override { return allowed; }
    void Publish(const KVPairMetadataNet& record) override
    {
        std::lock_guard hold(lock);
        published.push_back(record);
        if(first_published && published.size() == 1)
            first_published->count_down();
    }
};

struct DkvsProofOfWorkTest : ::testing::Test
{
    dkvs_test::Tables tables;
    osn::DKVSTree tree;
    osn::DkvsKeyMap map{tree, tables.blobs, tables.entries, nullptr};
    SteppingClock clock;
    RecordingHost host;
    std::unique_ptr<DkvsProofOfWork> work =
        std::make_unique<DkvsProofOfWork>(map, tables.pending, host, clock);
    std::atomic<bool> running{false};
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(1);

    void SetUp() override { ASSERT_TRUE(tables.open); }

    // A save's task: the signed version with its work time, nonce 0, minimum 1.
    KVPairMetadataPendingPoW SaveTask(int64_t timestamp, uint32_t days, uint32_t blob_size = 64)
    {
        KVPairMetadataNet r =
            dkvs_test::SignedRecord(owner, {.timestamp = timestamp, .blob_size = blob_size});
        r.work_time = timestamp;
        return KVPairMetadataPendingPoW::FromRecord(r, days, 1);
    }
    void Pass() { work->RunOnce(running); }
};

TEST_F(DkvsProofOfWorkTest, ASaveIsWorkedToItsTargetAndPublished)
{
    work->Enqueue(SaveTask(NOW - 10, 31));
    Pass();
    ASSERT_EQ(host.published.size(), 1u);
    const KVPairMetadataNet& done = host.published[0];
    EXPECT_EQ(uint32_t(done.ttl_in_days), 31u);
    EXPECT_EQ(int64_t(done.work_time), NOW);
    EXPECT_TRUE(osn::DkvsRecordAcceptance::Verify(done, NOW)); // what peers will check
    KVPairMetadataLocal local;
    ASSERT_TRUE(map.Get(done.key, local));
    EXPECT_EQ(0, std::memcmp(&local.current, &done, sizeof(done)));
    EXPECT_EQ(work->GetQueueSize(), 0u);
    EXPECT_GT(work->GetHashRate(), 0u);
    clock.now += 5001; // no work for 5 seconds
    EXPECT_EQ(work->GetHashRate(), 0u);
}

TEST_F(DkvsProofOfWorkTest, NothingIsWorkedWhileWorkIsNotAllowed)
{
    work->Enqueue(SaveTask(NOW, 1));
    host.allowed = false;
    Pass();
    EXPECT_TRUE(host.published.empty());
    EXPECT_EQ(work->GetQueueSize(), 1u);
}

TEST_F(DkvsProofOfWorkTest, RenewalsOnlyBelowTheRenewBelowDays)
{
    // The owner's version, worked 28 days ago for 31 days: 3 days left.
    KVPairMetadataNet held = dkvs_test::SignedRecord(
        dkvs_test::OwnerKeyPair(2),
        {.timestamp = NOW - int64_t(28 * DAY), .work_time = NOW - int64_t(28 * DAY), .ttl_in_days = 31});
    ASSERT_TRUE(map.Update(held, false));
    work->MaintainKeyAlive(held.key, 2, 31);
    Pass();
    EXPECT_TRUE(host.published.empty()) << "3 days left, renewed below 2";
    EXPECT_EQ(work->GetQueueSize(), 0u);

    // A day and a half later 1.5 days are left: renewed, by a node without the owner's key.
    host.network_time = NOW + int64_t(DAY * 3 / 2);
    Pass();
    ASSERT_EQ(host.published.size(), 1u);
    const KVPairMetadataNet& renewed = host.published[0];
    EXPECT_EQ(0, std::memcmp(&renewed, &held, KVPairMetadataPendingPoW::SIGNED_PART_SIZE));
    EXPECT_EQ(uint32_t(renewed.ttl_in_days), 31u);
    EXPECT_EQ(int64_t(renewed.work_time), int64_t(host.network_time));
    EXPECT_TRUE(renewed.VerifySignature());
    KVPairMetadataLocal local;
    ASSERT_TRUE(map.Get(held.key, local));
    EXPECT_EQ(uint64_t(local.expiry), uint64_t(NOW - int64_t(28 * DAY)) + 31 * DAY + 31 * DAY);

    // A key kept alive that the store has no record of is not renewed.
    work->MaintainKeyAlive(osn::DkvsKey::FromPrivateKey(dkvs_test::OwnerKeyPair(3), 1), 2, 31);
    work->UnmaintainKeyAlive(held.key);
    Pass();
    EXPECT_EQ(host.published.size(), 1u);
}

TEST_F(DkvsProofOfWorkTest, ARenewalReachesAtLeastOneDayPastRenewBelow)
{
    KVPairMetadataNet held =
        dkvs_test::SignedRecord(owner, {.timestamp = NOW, .work_time = NOW - int64_t(DAY), .ttl_in_days = 1});
    ASSERT_TRUE(map.Update(held, false));
    work->MaintainKeyAlive(held.key, 4, 2); // a target below renew-below + 1
    Pass();
    ASSERT_EQ(host.published.size(), 1u);
    EXPECT_EQ(uint32_t(host.published[0].ttl_in_days), 5u);
}

TEST_F(DkvsProofOfWorkTest, ATargetOfZeroDaysIsDroppedAfterOneSlice)
{
    work->Enqueue(SaveTask(NOW, 0));
    Pass();
    EXPECT_TRUE(host.published.empty());
    EXPECT_EQ(work->GetQueueSize(), 0u);
    EXPECT_FALSE(tables.pending.Has(ext::SliceValue(SaveTask(NOW, 0).key.Bytes, 32)));
}

TEST_F(DkvsProofOfWorkTest, ASliceShortOfTheMinimumPublishesNothing)
{
    clock.step = 100; // the slice ends at its first look at the clock: 64 hashes
    work->Enqueue(SaveTask(NOW, 31, 48 + 1048576)); // about 40 million hashes for any day
    Pass();
    EXPECT_TRUE(host.published.empty());
    ASSERT_EQ(work->GetQueueSize(), 1u);
    KVPairMetadataPendingPoW row;
    ASSERT_TRUE(tables.pending.Get(ext::SliceValue(SaveTask(NOW, 31).key.Bytes, 32), &row));
    EXPECT_EQ(uint32_t(row.minimum_days), 1u);
    EXPECT_EQ(uint32_t(row.target_days), 31u);
}

// Work finished after a newer version of the key arrived does not bring the older one back.
TEST_F(DkvsProofOfWorkTest, AProofOfAnOlderVersionIsNotInstalled)
{
    const KVPairMetadataNet newer = dkvs_test::SignedRecord(owner, {.timestamp = NOW, .blob_byte = 0x77});
    ASSERT_TRUE(map.Update(newer, false));
    work->Enqueue(SaveTask(NOW - 1000, 1));
    Pass();
    EXPECT_TRUE(host.published.empty());
    KVPairMetadataLocal local;
    ASSERT_TRUE(map.Get(newer.key, local));
    EXPECT_EQ(0, std::memcmp(&local.current, &newer, sizeof(newer)));
    EXPECT_EQ(work->GetQueueSize(), 0u);
}

TEST_F(DkvsProofOfWorkTest, PendingWorkSurvivesARestart)
{
    work->Enqueue(SaveTask(NOW, 1));
    work.reset();
    work = std::make_unique<DkvsProofOfWork>(map, tables.pending, host, clock);
    work->Restore();
    EXPECT_EQ(work->GetQueueSize(), 1u);
    Pass();
    EXPECT_EQ(host.published.size(), 1u);
}

TEST_F(DkvsProofOfWorkTest, AStopInASliceKeepsTheTask)
{
    running = true; // raised before the slice looks
    work->Enqueue(SaveTask(NOW, 31));
    Pass();
    EXPECT_TRUE(host.published.empty());
    EXPECT_EQ(work->GetQueueSize(), 1u);
    EXPECT_TRUE(tables.pending.Has(ext::SliceValue(SaveTask(NOW, 31).key.Bytes, 32)));
}

TEST(DkvsProofOfWorkThread, WorksOnTheMachinesClockAndStops)
{
    dkvs_test::Tables tables;
    ASSERT_TRUE(tables.open);
    osn::DKVSTree tree;
    osn::DkvsKeyMap map{tree, tables.blobs, tables.entries, nullptr};
    jxq::SystemClock clock;
    RecordingHost host;
    host.network_time = int64_t(clock.WallMs());
    std::latch published(1);
    host.first_published = &published;
    DkvsProofOfWork work(map, tables.pending, host, clock);
    ASSERT_TRUE(work.Start());
    KVPairMetadataNet r =
        dkvs_test::SignedRecord(dkvs_test::OwnerKeyPair(1), {.timestamp = host.network_time});
    r.work_time = r.timestamp;
    work.Enqueue(KVPairMetadataPendingPoW::FromRecord(r, 1, 1));
    published.wait();
    work.Stop();
    EXPECT_EQ(host.published.size(), 1u);
}
} // namespace

namespace
{
// The rate sums the slices that ended within 5 seconds, newest first, over at most 1000 slices.
TEST(DkvsHashRate, TheLastFiveSecondsOfAtMostAThousandSlices)
{
    osn::DkvsHashRate rate;
    EXPECT_EQ(rate.GetRate(10000), 0u);
    rate.Add(0, 1000, 5000);    // ended 9 s before: out of the window
    rate.Add(4000, 5000, 1000); // at the window's edge: counted
    rate.Add(9000, 9900, 4000);
    EXPECT_EQ(rate.GetRate(10000), (1000u + 4000u) / 5);
    EXPECT_EQ(rate.GetRate(15001), 0u);
    for(uint64_t i = 0; i < 1200; i++)
        rate.Add(20000, 20000, 10);
    EXPECT_EQ(rate.GetRate(20000), 1000u * 10 / 5);
}
} // namespace
