/*
 * Checks a bin that deletes queued objects after a delay, which it counts in passes. Most tests
 * drive a bin without a thread by hand, so the timing is exact and nothing sleeps; one lets the
 * bin start its own thread, and the last uses the public static functions. Each test object writes
 * its name to a DeletionLog when destroyed, and the tests compare the order of those names.
 */
#include "Nubo/core/os/delayed_garbage_collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using os::_details::_GarbagBin;

// Records the order in which its objects are deleted.
struct DeletionLog
{
    std::vector<std::string> deleted;
    struct Object
    {
        DeletionLog* log;
        std::string name;
        ~Object() { log->deleted.push_back(name); }
    };
    Object* Make(const char* name) { return new Object{this, name}; }
};
using Object = DeletionLog::Object;
void Delete(void* p) { delete static_cast<Object*>(p); }

// A bin whose passes the test makes itself: no thread, no wall clock.
struct ManualBin : ::testing::Test
{
    _GarbagBin bin{false};
    // Declared after bin and so destroyed before it; a test must leave nothing queued whose
    // destructor could still write here.
    DeletionLog log;
    void Queue(const char* name, uint32_t delay_ms) { bin.DeleteObject(log.Make(name), delay_ms, &Delete); }
    // Makes passes until `name` is deleted; answers how many it took.
    int PassesUntilDeleted(const std::string& name, int limit = 10)
    {
        for(int pass = 1; pass <= limit; pass++)
        {
            bin.Pass();
            if(std::find(log.deleted.begin(), log.deleted.end(), name) != log.deleted.end())
                return pass;
        }
        return -1;
    }
};
} // namespace

TEST_F(ManualBin, NullIsIgnoredAndNoDelayDeletesAtOnce)
{
    bin.DeleteObject(nullptr, 10, &Delete);
    Queue("now", 0);
    EXPECT_EQ(log.deleted, std::vector<std::string>{"now"});
}

TEST_F(ManualBin, DelayIsRoundedUpToWholePasses)
{
    struct Case
    {
        uint32_t delay_ms;
        int pass; // the pass, counted from the first after queuing, that deletes it
    } cases[] = {{10, 2}, {1000, 2}, {1001, 3}, {2500, 4}};
    // The delay becomes whole passes of 1000 ms, rounded up, and the object goes on the pass after
    // those: 1001 ms gives 2, so pass 3, and 2500 ms gives 3, so pass 4.
    for(const Case& c : cases)
    {
        std::string name = std::to_string(c.delay_ms);
        Queue(name.c_str(), c.delay_ms);
        EXPECT_EQ(PassesUntilDeleted(name), c.pass) << c.delay_ms;
    }
}

TEST_F(ManualBin, DueObjectsGoInQueueOrderWithoutWaitingForLaterOnes)
{
    Queue("late", 5000);
    Queue("a", 10);
    Queue("b", 900);
    bin.Pass();
    EXPECT_TRUE(log.deleted.empty());
    bin.Pass();
    EXPECT_EQ(log.deleted, (std::vector<std::string>{"a", "b"}));
    bin.Flush();
    EXPECT_EQ(log.deleted.back(), "late");
}

namespace
{
// The deleter is a plain function that gets just the object, so the bin and log it needs reach it
// through globals.
_GarbagBin* g_requeue_bin;
DeletionLog* g_requeue_log;
void DeleteAndQueueAnother(void* p)
{
    Delete(p);
    g_requeue_bin->DeleteObject(g_requeue_log->Make("queued by deleter"), 10, &Delete);
}
} // namespace

TEST_F(ManualBin, ObjectQueuedByADeleterWaitsForALaterPassButNotForTheFlush)
{
    g_requeue_bin = &bin, g_requeue_log = &log;
    bin.DeleteObject(log.Make("first"), 10, &DeleteAndQueueAnother);
    EXPECT_EQ(PassesUntilDeleted("first"), 2);
    EXPECT_EQ(log.deleted.size(), 1u); // the new entry survived the pass that queued it
    // The pass that queued the entry already counts as its first, so one more is enough, where a
    // 10 ms delay otherwise takes two.
    EXPECT_EQ(PassesUntilDeleted("queued by deleter"), 1);

    bin.DeleteObject(log.Make("second"), 10, &DeleteAndQueueAnother);
    // Flush goes on until entries added by its own deleters are gone too.
    bin.Flush();
    EXPECT_EQ(log.deleted.back(), "queued by deleter");
    EXPECT_EQ(log.deleted.size(), 4u);
}

TEST(DelayedGarbageCollection, ThreadStartsOnDemandAndExitDeletesEverythingPending)
{
    DeletionLog log;
    _GarbagBin bin(true);
    bin.Exit(); // no thread yet: returns at once
    bin.DeleteObject(log.Make("a"), 60000, &Delete);
    bin.DeleteObject(log.Make("b"), 10, &Delete);
    bin.Exit();
    // Exit follows the queue, not the due times: "a" goes first though its delay is a minute, and
    // the test does not wait for it.
    EXPECT_EQ(log.deleted, (std::vector<std::string>{"a", "b"}));
    bin.DeleteObject(log.Make("c"), 60000, &Delete); // starts a new thread
    bin.Exit();
    EXPECT_EQ(log.deleted.back(), "c");
}

TEST(DelayedGarbageCollection, TypedDeleters)
{
    DeletionLog log;
    os::DelayedGarbageCollection::DeleteObj(log.Make("deleted"), 3000);
    void* block = rt::_details::Malloc32AL(64);
    os::DelayedGarbageCollection::Delete32AL(block, 2000);
    auto* record = new(rt::_details::Malloc32AL(sizeof(Object))) Object{&log, "released"};
    os::DelayedGarbageCollection::ReleaseObj(record, 1000);
    os::DelayedGarbageCollection::Flush();
    // The delays fall from 3000 to 1000 ms, but a flush keeps the queue order. The raw block has
    // no destructor to run, so it leaves no name.
    EXPECT_EQ(log.deleted, (std::vector<std::string>{"deleted", "released"}));
}
