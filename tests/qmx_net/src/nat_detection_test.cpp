// The NAT detection runs' working set: a run whose thread cannot start must leave it, or a stop
// would wait for it for ever. Threads are refused by a pids cgroup that holds a fresh run of this
// test program alone.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/support/pids_cgroup.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
enum ChildStatus
{
    PASSED = 0,
    STILL_REGISTERED = 1,
};

int InChild(const std::string& cgroup)
{
    if(!testing_support::EnterPidsCgroup(cgroup) || !testing_support::LimitThreads(cgroup, 0) ||
       !testing_support::ThreadStartIsRefused())
        return testing_support::THREADS_NOT_REFUSED;
    fabric::Fabric net(1);
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    // The first refresh adds an interface while no gateway address is known: a detection run.
    if(!core.Start("n", 5000, {}, jxq::NETSVC_NAT))
        return STILL_REGISTERED;
    bool left = core.GetDetectionThreadCount() == 0;
    core.StopWorkingThreads();
    return left ? PASSED : STILL_REGISTERED;
}

// Runs only as the child that the test below starts.
TEST(NatDetectionChild, InAPidsCgroup)
{
    const char* cgroup = testing_support::PidsCgroupOfThisRun();
    if(!cgroup)
        GTEST_SKIP()
            << "runs only as the child of NatDetection.ARunWhoseThreadCannotStartLeavesTheWorkingSet";
    _exit(InChild(cgroup));
}

TEST(NatDetection, ARunWhoseThreadCannotStartLeavesTheWorkingSet)
{
    testing_support::ExpectChildPassesInPidsCgroup("NatDetectionChild.*",
                                                   "the stop waited for a run that never started");
}
} // namespace
