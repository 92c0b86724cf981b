// The NAT detection runs' working set: a run whose thread cannot start must leave it, or a stop
// would wait for it for ever. Threads are refused by a pids cgroup (as root, where the pids
// controller can be written) that holds a fresh run of this test program alone, which reports by
// its exit status.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr const char* CGROUP_VARIABLE = "QUORVEL_DETECTION_CGROUP";

enum ChildStatus
{
    PASSED = 0,
    STILL_REGISTERED = 1,
    THREADS_NOT_REFUSED = 77,
};

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return bool(out.flush());
}

int InChild(const std::string& cgroup)
{
    if(!WriteFile(cgroup + "/pids.max", "1") ||
       !WriteFile(cgroup + "/cgroup.procs", std::to_string(getpid())))
        return THREADS_NOT_REFUSED;
    try
    {
        std::thread([] {}).join();
        return THREADS_NOT_REFUSED;
    }
    catch(const std::system_error&)
    {
    }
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
    const char* cgroup = std::getenv(CGROUP_VARIABLE);
    if(!cgroup)
        GTEST_SKIP()
            << "runs only as the child of NatDetection.ARunWhoseThreadCannotStartLeavesTheWorkingSet";
    _exit(InChild(cgroup));
}

TEST(NatDetection, ARunWhoseThreadCannotStartLeavesTheWorkingSet)
{
    if(geteuid() != 0)
        GTEST_SKIP() << "refusing threads takes a pids cgroup, which needs root";
    std::string cgroup = "/sys/fs/cgroup/pids/quorvel-detection-" + std::to_string(getpid());
    if(mkdir(cgroup.c_str(), 0755) != 0)
        GTEST_SKIP() << "no writable pids cgroup (v1) at /sys/fs/cgroup/pids";
    std::string variable = std::string(CGROUP_VARIABLE) + "=" + cgroup;
    std::vector<char*> env;
    for(char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    char program[] = "/proc/self/exe", filter[] = "--gtest_filter=NatDetectionChild.*";
    char* argv[] = {program, filter, nullptr};
    pid_t child = 0;
    if(posix_spawn(&child, program, nullptr, nullptr, argv, env.data()) != 0)
    {
        rmdir(cgroup.c_str());
        GTEST_SKIP() << "cannot run this test program again";
    }
    auto ended = std::async(std::launch::async,
                            [child]
                            {
                                int status = 0;
                                waitpid(child, &status, 0);
                                return status;
                            });
    bool finished = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if(!finished)
        kill(child, SIGKILL);
    int status = ended.get();
    rmdir(cgroup.c_str());
    ASSERT_TRUE(finished) << "the stop waited for a run that never started";
    ASSERT_TRUE(WIFEXITED(status));
    if(WEXITSTATUS(status) == THREADS_NOT_REFUSED)
        GTEST_SKIP() << "the pids cgroup did not refuse threads here";
    EXPECT_EQ(WEXITSTATUS(status), PASSED);
}
} // namespace
