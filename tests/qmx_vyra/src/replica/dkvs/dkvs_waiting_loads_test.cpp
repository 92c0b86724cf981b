/*
 * Checks the table of loads that wait for a value: records go in with a key, a creation time and a
 * wait, and leave by key, when due, or all together. Taking and answering are separate steps: the
 * Take calls remove records from the table, and the caller then passes them to CompleteLoad, which
 * runs the callback. The tests pass the time in as a number, so no clock is involved.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using osn::DkvsAsyncLoadRecord;
using osn::DkvsWaitingLoads;

osn::DkvsKey Key(uint8_t n)
{
    osn::DkvsKey k{};
    k.Bytes[0] = n;
    return k;
}

struct Calls
{
    std::vector<std::string> got; // "<none>" for no data
    static void Record(void* cookie, osn_cdata* data)
    {
        // A null data pointer means that the load ended without a value.
        static_cast<Calls*>(cookie)->got.push_back(
            data ? std::string(reinterpret_cast<const char*>(data->data), data->length) : "<none>");
    }
};

DkvsAsyncLoadRecord Load(uint8_t key, Calls* calls, uint32_t wait, int64_t created)
{
    DkvsAsyncLoadRecord r;
    r.key = Key(key);
    r.callback = calls ? &Calls::Record : nullptr;
    r.cookie = calls;
    r.wait_ms = wait;
    r.created_ms = created;
    return r;
}

TEST(DkvsWaitingLoads, DueLoadsLeaveOnceTheirWaitHasPassed)
{
    DkvsWaitingLoads w;
    w.Add(Load(1, nullptr, 0, 1000));
    w.Add(Load(1, nullptr, 500, 1000));
    w.Add(Load(2, nullptr, 100, 1000));
    EXPECT_EQ(w.TakeDue(1000).size(), 1u) << "a wait of 0 is due at once";
    // The load of key 2 was created at 1000 with a wait of 100, so it is due at 1100 exactly and
    // not at 1099. The one with a wait of 500 follows at 1500.
    EXPECT_EQ(w.TakeDue(1099).size(), 0u);
    EXPECT_EQ(w.TakeDue(1100).size(), 1u);
    EXPECT_EQ(w.Count(), 1u);
    EXPECT_EQ(w.TakeDue(1500).size(), 1u);
    EXPECT_EQ(w.Count(), 0u);
}

TEST(DkvsWaitingLoads, ACallbackMayAddALoadOfItsOwnKey)
{
    // The records are out of the table before anyone is called: a callback that waits again for
    // the same key neither disturbs the walk nor is called twice.
    struct Again
    {
        DkvsWaitingLoads* w;
        int calls = 0;
        static void Call(void* cookie, osn_cdata*)
        {
            auto* a = static_cast<Again*>(cookie);
            // Only the first call adds a load, so a callback run twice by mistake shows as a count
            // of 2 instead of going on without end.
            if(a->calls++ == 0)
            {
                DkvsAsyncLoadRecord r;
                r.key = Key(1), r.callback = &Again::Call, r.cookie = a, r.wait_ms = 5000;
                a->w->Add(r);
            }
        }
    } again;
    DkvsWaitingLoads w;
    again.w = &w;
    DkvsAsyncLoadRecord first;
    first.key = Key(1), first.callback = &Again::Call, first.cookie = &again;
    w.Add(first);
    for(const DkvsAsyncLoadRecord& r : w.TakeKey(Key(1)))
        osn::CompleteLoad(r, nullptr, 0, false);
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(w.Count(), 1u) << "the new load waits";
}

TEST(DkvsWaitingLoads, CompleteGivesTheBytesOrNothing)
{
    Calls calls;
    DkvsWaitingLoads w;
    w.Add(Load(1, &calls, 10, 0));
    w.Add(Load(2, &calls, 10, 0));
    w.Add(Load(3, nullptr, 10, 0));
    auto one = w.TakeKey(Key(1));
    ASSERT_EQ(one.size(), 1u);
    osn::CompleteLoad(one[0], reinterpret_cast<const uint8_t*>("value"), 5, true);
    // The load of key 3 has no callback. CompleteLoad must pass over it, which is why only two
    // results are gathered from three loads.
    for(const DkvsAsyncLoadRecord& r : w.TakeAll())
        osn::CompleteLoad(r, nullptr, 0, false);
    EXPECT_EQ(calls.got, (std::vector<std::string>{"value", "<none>"}));
    EXPECT_EQ(w.Count(), 0u);
}
} // namespace
