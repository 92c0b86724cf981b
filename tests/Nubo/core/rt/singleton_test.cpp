/*
 * Follows the registration of singletons from first use to destruction. Get returns the registered
 * instance or builds one on demand, while _Ptr only reads the registration and may give null. An
 * explicitly made instance takes the registration over, and destroying one clears it, after which
 * Get returns to the on-demand object. The small types at the top each set up one hard case, such
 * as a slow, self-referring or throwing constructor.
 */
#include "Nubo/core/rt/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
struct Counted : rt::Singleton<Counted, true>
{
    // Atomic, so that constructions racing on several threads would still be counted correctly.
    static std::atomic<int> constructed;
    Counted() { constructed++; }
};
std::atomic<int> Counted::constructed{0};

// Like the node service: a polymorphic first base, the singleton base second.
struct Api
{
    virtual ~Api() = default;
    virtual int Kind() const { return 0; }
};
struct Service : Api, rt::Singleton<Service, true>
{
    int Kind() const override { return 1; }
};
struct DerivedService : Service
{
    int Kind() const override { return 2; }
};

// Holds its construction open until the test has looked at the registration.
struct SlowlyBuilt : rt::Singleton<SlowlyBuilt, true>
{
    static inline std::latch entered{1};
    static inline std::latch looked{1};
    SlowlyBuilt()
    {
        // Announces that construction has begun, then blocks until the test counts looked down.
        // Joining the builder thread before that would hang.
        entered.count_down();
        looked.wait();
    }
};

// Like a service whose members reach the service while it is being built.
struct AsksForItselfWhileBuilt : rt::Singleton<AsksForItselfWhileBuilt, true>
{
    // This initializer runs inside the construction that Get started, so the inner call has to
    // return the unfinished object rather than wait for it or build another.
    AsksForItselfWhileBuilt* seen = &Get();
};

struct FailsOnce : rt::Singleton<FailsOnce, true>
{
    static int attempts;
    FailsOnce()
    {
        // The first attempt sees 0 and throws; the second sees 1 and completes.
        if(attempts++ == 0)
            throw std::runtime_error("first construction fails");
    }
};
int FailsOnce::attempts = 0;

struct FailsAfterRegistering : rt::Singleton<FailsAfterRegistering, true>
{
    // The Singleton base is already complete when this body throws, so its destructor runs during
    // unwinding and the registration must not outlive the object.
    explicit FailsAfterRegistering(int) { throw std::runtime_error("fails"); }
    FailsAfterRegistering() = default;
};
} // namespace

TEST(Singleton, BuiltOnceWhenEightThreadsAskAtOnce)
{
    std::latch start(8);
    std::vector<Counted*> seen(8);
    std::vector<std::thread> threads;
    for(int i = 0; i < 8; i++)
        threads.emplace_back(
            [&, i]
            {
                // Holds each thread until all eight have arrived, so that their first calls to Get
                // can overlap.
                start.arrive_and_wait();
                seen[i] = &Counted::Get();
            });
    for(auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::constructed, 1);
    for(Counted* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(Singleton, OnDemandInstanceIsNotHandedOutHalfBuilt)
{
    std::thread builder([] { SlowlyBuilt::Get(); });
    SlowlyBuilt::entered.wait();
    EXPECT_EQ(SlowlyBuilt::_Ptr(), nullptr) << "registered before its constructor ended";
    SlowlyBuilt::looked.count_down();
    builder.join();
    EXPECT_EQ(SlowlyBuilt::_Ptr(), &SlowlyBuilt::Get());
}

TEST(Singleton, OnDemandInstanceReachesItselfWhileBuilt)
{
    AsksForItselfWhileBuilt& instance = AsksForItselfWhileBuilt::Get();
    EXPECT_EQ(instance.seen, &instance);
    EXPECT_EQ(AsksForItselfWhileBuilt::_Ptr(), &instance);
}

TEST(Singleton, ExplicitInstancesTakeOverAndHandBack)
{
    Service& on_demand = Service::Get();
    EXPECT_EQ(Service::_Ptr(), &on_demand);
    {
        Service mine;
        EXPECT_EQ(&Service::Get(), &mine);
        {
            DerivedService derived;
            EXPECT_EQ(Service::Get().Kind(), 2);
        }
        // Destroying any instance clears the registration, whichever was registered.
        EXPECT_EQ(Service::_Ptr(), nullptr);
        // mine is still alive but does not get its registration back; Get registers the on-demand
        // instance again.
        EXPECT_EQ(&Service::Get(), &on_demand);
    }
    EXPECT_EQ(&Service::Get(), &on_demand); // the same object, not a new one
    EXPECT_EQ(&Service::_Def(), &on_demand);
}

TEST(Singleton, FailedConstructionIsTriedAgain)
{
    EXPECT_THROW(FailsOnce::Get(), std::runtime_error);
    EXPECT_EQ(FailsOnce::_Ptr(), nullptr);
    FailsOnce& made = FailsOnce::Get();
    EXPECT_EQ(FailsOnce::attempts, 2);
    EXPECT_EQ(&FailsOnce::Get(), &made);

    EXPECT_THROW(FailsAfterRegistering(1), std::runtime_error);
    EXPECT_EQ(FailsAfterRegistering::_Ptr(), nullptr);
}
