/*
 * Tests a table of tick callbacks that is changed while a pass over it runs, and which member
 * functions it accepts. Each small subscriber class does one awkward thing inside its call: it
 * blocks, removes itself, or adds another entry. The tests register one, run CallAll on their own
 * thread or on an async one, and then read the call counters and GetCount.
 */
#include "qmx_net/src/tick_subscribers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace
{
// A subscriber whose call waits, inside, until the test lets it go.
class Blocking
{
public:
    void OnTick(uint32_t, int64_t)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _inside = true;
        _changed.notify_all();
        // The wait gives up _lock while it sleeps, so WaitUntilInside and Release can take it. The
        // predicate also covers a Release that came before the wait.
        _changed.wait(hold, [&] { return _released; });
        _inside = false;
        calls++;
    }
    void WaitUntilInside()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _inside; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _released = true;
        _changed.notify_all();
    }
    std::atomic<int> calls{0};

private:
    std::mutex _lock;
    std::condition_variable _changed;
    bool _inside = false, _released = false;
};

TEST(TickSubscribers, RemoveWaitsForACallUnderWay)
{
    jxq::TickSubscribers table;
    Blocking subscriber;
    ASSERT_TRUE(table.Add(&subscriber, &Blocking::OnTick));
    auto ticking = std::async(std::launch::async, [&] { table.CallAll(0, [] { return int64_t(0); }); });
    subscriber.WaitUntilInside();
    auto removing = std::async(std::launch::async, [&] { table.Remove(&subscriber); });
    // The subscriber is still held inside OnTick, so a Remove that did not wait for it would be
    // ready within the 100 ms.
    EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    subscriber.Release();
    removing.get();
    EXPECT_EQ(subscriber.calls.load(), 1); // the call ended before Remove returned
    ticking.get();
    EXPECT_EQ(table.GetCount(), 0u);
}

class SelfRemoving
{
public:
    jxq::TickSubscribers* table = nullptr;
    int calls = 0;
    void OnTick(uint32_t, int64_t)
    {
        calls++;
        table->Remove(this);
    }
};

TEST(TickSubscribers, ASubscriberMayRemoveItselfFromItsCall)
{
    jxq::TickSubscribers table;
    SelfRemoving s;
    s.table = &table;
    ASSERT_TRUE(table.Add(&s, &SelfRemoving::OnTick));
    table.CallAll(0, [] { return int64_t(0); });
    // Had the removal in the first pass not taken effect, this pass would raise calls to 2.
    table.CallAll(1, [] { return int64_t(0); });
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(table.GetCount(), 0u);
}

class Adder
{
public:
    jxq::TickSubscribers* table = nullptr;
    Adder* next = nullptr;
    int calls = 0;
    void OnTick(uint32_t, int64_t)
    {
        // Only a first call with next set adds anything, so second, whose next is null, never uses
        // its own null table.
        if(calls++ == 0 && next)
            table->Add(next, &Adder::OnTick);
    }
};

TEST(TickSubscribers, AnEntryAddedDuringAPassIsCalledInIt)
{
    jxq::TickSubscribers table;
    Adder first, second;
    first.table = &table;
    first.next = &second;
    ASSERT_TRUE(table.Add(&first, &Adder::OnTick));
    table.CallAll(0, [] { return int64_t(0); });
    EXPECT_EQ(second.calls, 1);
}

class WrongShape
{
public:
    uint32_t Run(void*) { return 0; }
};

TEST(TickSubscribers, OnlyTickMembersAreTaken)
{
    jxq::TickSubscribers table;
    WrongShape w;
    EXPECT_FALSE(table.Add(&w, &WrongShape::Run));
    EXPECT_EQ(table.GetCount(), 0u);
}
} // namespace
