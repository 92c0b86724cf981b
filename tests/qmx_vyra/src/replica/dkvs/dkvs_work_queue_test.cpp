// The work queue: only a key's latest task is worked, a task short of its target comes round again
// with its minimum raised past what was published, finished keys lose their row, and the queue
// comes back from its rows (skipping rows of another size).
#include "qmx_vyra/src/replica/dkvs/dkvs_work_queue.h"

#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_records.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using osn::KVPairMetadataPendingPoW;

KVPairMetadataPendingPoW Task(uint8_t owner, int64_t timestamp, uint32_t target = 31, uint32_t minimum = 1)
{
    return KVPairMetadataPendingPoW::FromRecord(
        dkvs_test::SignedRecord(dkvs_test::OwnerKeyPair(owner), {.timestamp = timestamp}), target, minimum);
}

struct DkvsWorkQueueTest : ::testing::Test
{
    dkvs_test::Tables tables;
    osn::DkvsWorkQueue queue{tables.pending};

    void SetUp() override { ASSERT_TRUE(tables.open); }

    bool HasRow(const KVPairMetadataPendingPoW& task)
    {
        return tables.pending.Has(ext::SliceValue(task.key.Bytes, 32));
    }
};

TEST_F(DkvsWorkQueueTest, OfThreeQuickSavesOnlyTheLastIsWorked)
{
    for(int64_t t : {100, 200, 300})
        queue.Enqueue(Task(1, t));
    EXPECT_EQ(queue.GetSize(), 3u);
    KVPairMetadataPendingPoW task;
    EXPECT_FALSE(queue.TakeFront(task)); // dropped: two more entries of the key behind it
    EXPECT_FALSE(queue.TakeFront(task));
    ASSERT_TRUE(queue.TakeFront(task));
    EXPECT_EQ(int64_t(task.timestamp), 300);
    queue.FinishFront(task, 31);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.HasTask(task.key));
    EXPECT_FALSE(HasRow(task));
    EXPECT_FALSE(queue.TakeFront(task));
}

TEST_F(DkvsWorkQueueTest, AShortSliceComesRoundAgain)
{
    struct Case
    {
        const char* what;
        uint32_t minimum, achieved, next_minimum;
        bool again;
    };
    const Case cases[] = {
        {"published 15 of 31: next time at least 16", 1, 15, 16, true},
        {"below the minimum: unchanged", 16, 7, 16, true},
        {"nothing reached: unchanged", 1, 0, 1, true},
        {"the target reached: done", 1, 31, 0, false},
    };
    for(const Case& c : cases)
    {
        const KVPairMetadataPendingPoW queued = Task(1, 100, 31, c.minimum);
        queue.Enqueue(queued);
        KVPairMetadataPendingPoW task;
        ASSERT_TRUE(queue.TakeFront(task)) << c.what;
        queue.FinishFront(task, c.achieved);
        EXPECT_EQ(queue.HasTask(queued.key), c.again) << c.what;
        if(!c.again)
            continue;
        ASSERT_TRUE(queue.TakeFront(task)) << c.what;
        EXPECT_EQ(uint32_t(task.minimum_days), c.next_minimum) << c.what;
        queue.FinishFront(task, 31);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(DkvsWorkQueueTest, ANewerSaveDuringASliceWins)
{
    queue.Enqueue(Task(1, 100));
    KVPairMetadataPendingPoW task;
    ASSERT_TRUE(queue.TakeFront(task));
    queue.Enqueue(Task(1, 200)); // saved while the slice ran
    queue.FinishFront(task, 3);  // short of its target, but no longer the latest: not again
    ASSERT_TRUE(queue.TakeFront(task));
    EXPECT_EQ(int64_t(task.timestamp), 200);
    EXPECT_EQ(queue.GetSize(), 1u);
}

TEST_F(DkvsWorkQueueTest, TheQueueComesBackFromItsRows)
{
    queue.Enqueue(Task(1, 100));
    queue.Enqueue(Task(2, 100));
    queue.Enqueue(Task(1, 200));
    (void)tables.pending.Set(ext::SliceValue("short key", 9), ext::SliceValue("x", 1)); // skipped
    const KVPairMetadataPendingPoW bad_row = Task(3, 100);
    (void)tables.pending.Set(ext::SliceValue(bad_row.key.Bytes, 32), ext::SliceValue(&bad_row, 160));
    const KVPairMetadataPendingPoW misfiled = Task(4, 100), its_task = Task(5, 100);
    (void)tables.pending.Set(ext::SliceValue(misfiled.key.Bytes, 32), ext::SliceValue(&its_task, 164));

    osn::DkvsWorkQueue restored(tables.pending);
    restored.Restore();
    EXPECT_EQ(restored.GetSize(), 4u); // one per 32-byte key
    uint32_t worked = 0;
    KVPairMetadataPendingPoW task;
    while(!restored.IsEmpty())
        if(restored.TakeFront(task))
        {
            worked++;
            EXPECT_NE(osn::DkvsKey(task.key), osn::DkvsKey(bad_row.key));
            EXPECT_NE(osn::DkvsKey(task.key), osn::DkvsKey(its_task.key));
            if(task.key == Task(1, 0).key)
            {
                EXPECT_EQ(int64_t(task.timestamp), 200); // the key's latest
            }
            restored.FinishFront(task, 31);
        }
    EXPECT_EQ(worked, 2u); // rows of another size or key are dropped when they come up
    EXPECT_FALSE(HasRow(bad_row));
    EXPECT_FALSE(HasRow(misfiled));
}
} // namespace
