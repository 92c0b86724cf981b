#include "Nubo/core/os/thread_safe_mutable.h"

#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace
{
// Values that record their destruction, so that tests see which snapshots are gone.
std::mutex g_destroyed_mutex;
std::multiset<int> g_destroyed;

struct Versioned
{
    int version = 0;
    Versioned() = default;
    Versioned(const Versioned&) = default;
    ~Versioned()
    {
        std::lock_guard lock(g_destroyed_mutex);
        g_destroyed.insert(version);
    }
};

using Tsm = os::ThreadSafeMutable<Versioned>;

size_t Destroyed(int version)
{
    std::lock_guard lock(g_destroyed_mutex);
    return g_destroyed.count(version);
}

int CurrentVersion(const Tsm& tsm)
{
    Tsm::Snapshot now(tsm);
    return now->version;
}

void Publish(Tsm& tsm, int version)
{
    Tsm::Updater up(tsm);
    up._Clone()->version = version;
}

struct ThreadSafeMutableTest : ::testing::Test
{
    void SetUp() override
    {
        // Values released by earlier tests still wait in the process-wide bin: free them first,
        // so that they are not counted as this test's.
        os::DelayedGarbageCollection::Flush();
        std::lock_guard lock(g_destroyed_mutex);
        g_destroyed.clear();
    }
};
} // namespace

TEST_F(ThreadSafeMutableTest, NeverUpdatedReadsTheEmptyValue)
{
    Tsm tsm;
    Tsm::Snapshot a(tsm), b(tsm);
    EXPECT_EQ(a->version, 0);
    EXPECT_EQ(&*a, &*b);
    Publish(tsm, 1);
    Tsm::Snapshot c(tsm);
    EXPECT_NE(&*c, &*a);
    EXPECT_EQ(c->version, 1);
}

TEST_F(ThreadSafeMutableTest, ReaderKeepsItsSnapshotThroughTwoPublishes)
{
    Tsm tsm;
    Publish(tsm, 1);
    {
        Tsm::Snapshot held(tsm);
        Publish(tsm, 2);
        Publish(tsm, 3);
        os::DelayedGarbageCollection::Flush();
        EXPECT_EQ(held->version, 1);
        EXPECT_EQ(Destroyed(1), 0u) << "freed while a reader holds it";
        // Version 2 was never held: its last release queued it at the second publish.
        EXPECT_EQ(Destroyed(2), 1u);
        EXPECT_EQ(CurrentVersion(tsm), 3);
    }
    os::DelayedGarbageCollection::Flush();
    EXPECT_EQ(Destroyed(1), 1u);
    EXPECT_EQ(Destroyed(3), 0u);
}

TEST_F(ThreadSafeMutableTest, TwoStepReadingProtocol)
{
    Tsm tsm;
    Publish(tsm, 4);
    os::_details::RRCD_Holder<Tsm> holder;
    holder.Register();
    const Versioned& value = tsm.GetImmutable();
    Publish(tsm, 5);
    os::DelayedGarbageCollection::Flush();
    EXPECT_EQ(value.version, 4);
}

TEST_F(ThreadSafeMutableTest, LookingOnlyPublishesNothing)
{
    Tsm tsm;
    Publish(tsm, 1);
    Tsm::Snapshot before(tsm);
    {
        Tsm::Updater up(tsm);
        EXPECT_EQ(up._ConstObject().version, 1);
    }
    Tsm::Snapshot after(tsm);
    EXPECT_EQ(&*before, &*after);
}

TEST_F(ThreadSafeMutableTest, RevertFreesTheCopyAtOnceAndKeepsTheCurrentValue)
{
    Tsm tsm;
    Publish(tsm, 1);
    {
        Tsm::Updater up(tsm);
        up._Clone()->version = 7;
        up.Revert();
        EXPECT_EQ(Destroyed(7), 1u);
    }
    EXPECT_EQ(CurrentVersion(tsm), 1);
}

TEST_F(ThreadSafeMutableTest, CreateNewReplacesTheValueWhole)
{
    Tsm tsm;
    Publish(tsm, 1);
    {
        Tsm::Updater up(tsm);
        EXPECT_EQ(up._CreateNew()->version, 0);
    }
    EXPECT_EQ(CurrentVersion(tsm), 0);
}

TEST_F(ThreadSafeMutableTest, ClearShowsTheEmptyValueWhileHeldSnapshotsStay)
{
    Tsm tsm;
    Publish(tsm, 1);
    Tsm::Snapshot held(tsm);
    tsm.Clear();
    EXPECT_EQ(CurrentVersion(tsm), 0);
    os::DelayedGarbageCollection::Flush();
    EXPECT_EQ(held->version, 1);
    EXPECT_EQ(Destroyed(1), 0u);
}

TEST_F(ThreadSafeMutableTest, SnapshotOutlivesItsValueHolder)
{
    auto* tsm = new Tsm;
    Publish(*tsm, 1);
    {
        Tsm::Snapshot held(*tsm);
        delete tsm;
        os::DelayedGarbageCollection::Flush();
        EXPECT_EQ(held->version, 1);
    }
    os::DelayedGarbageCollection::Flush();
    EXPECT_EQ(Destroyed(1), 1u);
}

TEST_F(ThreadSafeMutableTest, NestedUpdateIsReplacedByTheOuterOne)
{
    Tsm tsm;
    Publish(tsm, 1);
    {
        Tsm::Updater outer(tsm);
        outer._Clone()->version = 2;
        Publish(tsm, 3); // sees the published value, not the outer copy
        EXPECT_EQ(CurrentVersion(tsm), 3);
    }
    EXPECT_EQ(CurrentVersion(tsm), 2);
}

TEST(ThreadSafeMutable, ReadersAlwaysSeeAWholePublishedMap)
{
    using Map = ext::fast_map<unsigned int, unsigned int>;
    os::ThreadSafeMutable<Map> tsm;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    os::Thread readers[3];
    for(os::Thread& r : readers)
        r.Create(
            [&]
            {
                while(!done)
                {
                    os::ThreadSafeMutable<Map>::Snapshot snap(tsm);
                    unsigned first = snap->get(0, 0);
                    for(unsigned k = 0; k < 64; k++)
                        if(snap->get(k, first) != first)
                            torn++;
                }
            });
    for(unsigned generation = 1; generation <= 300; generation++)
    {
        os::ThreadSafeMutable<Map>::Updater up(tsm);
        Map* m = up._Clone();
        for(unsigned k = 0; k < 64; k++)
            (*m)[k] = generation;
    }
    done = true;
    for(os::Thread& r : readers)
        EXPECT_TRUE(r.WaitForEnding());
    EXPECT_EQ(torn, 0);
}

// More nested holds than a thread has hazard slots: the later ones are counted references, and
// every snapshot, however it was held, stays valid until its own release and is freed once after.
TEST_F(ThreadSafeMutableTest, NestedHoldsBeyondTheThreadsSlotsStayValidAndAreFreedOnce)
{
    constexpr int HOLDS = 20;
    Tsm tsm;
    {
        std::vector<std::unique_ptr<Tsm::Snapshot>> held;
        for(int version = 1; version <= HOLDS; version++)
        {
            Publish(tsm, version);
            held.push_back(std::make_unique<Tsm::Snapshot>(tsm));
        }
        Publish(tsm, HOLDS + 1);
        os::DelayedGarbageCollection::Flush();
        for(int version = 1; version <= HOLDS; version++)
        {
            EXPECT_EQ((*held[size_t(version - 1)])->version, version);
            EXPECT_EQ(Destroyed(version), 0u) << version;
        }
        // Released out of order: the middle ones first.
        for(size_t i = HOLDS / 4; i < 3 * HOLDS / 4; i++)
            held[i].reset();
        os::DelayedGarbageCollection::Flush();
        EXPECT_EQ(Destroyed(HOLDS / 2), 1u);
        EXPECT_EQ(Destroyed(1), 0u);
        EXPECT_EQ(held[0]->operator->()->version, 1);
    }
    tsm.Clear();
    os::DelayedGarbageCollection::Flush();
    for(int version = 1; version <= HOLDS + 1; version++)
        EXPECT_EQ(Destroyed(version), 1u) << version;
}

// Readers holding one and two snapshots at once race two writers: a held value never changes under
// its reader, and once everything is released each published version has been freed exactly once
// (neither leaked by a lost count nor freed twice). Threads that end hand their slots to the next.
TEST_F(ThreadSafeMutableTest, RacingReadersAndWritersFreeEveryReplacedSnapshotOnce)
{
    constexpr int PUBLISHES_PER_WRITER = 400;
    Tsm tsm;
    std::atomic<int> next_version{1};
    std::atomic<bool> done{false};
    std::atomic<int> changed_under_reader{0};
    auto read = [&]
    {
        while(!done)
        {
            Tsm::Snapshot outer(tsm);
            int seen = outer->version;
            {
                Tsm::Snapshot inner(tsm);
                if(inner->version < seen)
                    changed_under_reader++; // versions only grow
            }
            if(outer->version != seen)
                changed_under_reader++;
        }
    };
    auto write = [&]
    {
        for(int i = 0; i < PUBLISHES_PER_WRITER; i++)
        {
            Tsm::Updater up(tsm);
            up._Clone()->version = next_version++;
        }
    };
    for(int round = 0; round < 2; round++) // the second round's readers take the first's slots
    {
        done = false;
        os::Thread readers[4], writers[2];
        for(os::Thread& r : readers)
            r.Create(read);
        for(os::Thread& w : writers)
            w.Create(write);
        for(os::Thread& w : writers)
            EXPECT_TRUE(w.WaitForEnding());
        done = true;
        for(os::Thread& r : readers)
            EXPECT_TRUE(r.WaitForEnding());
    }
    EXPECT_EQ(changed_under_reader, 0);
    tsm.Clear();
    os::DelayedGarbageCollection::Flush();
    for(int version = 1; version < next_version; version++)
        ASSERT_EQ(Destroyed(version), 1u) << version;
}
