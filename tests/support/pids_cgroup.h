#pragma once
// Refusing threads on demand, for tests of what a thread that could not start leaves behind. The
// parent test runs one test of this program again, in a child held in a pids cgroup of its own
// (cgroup v1, which root can write); the child limits its own threads and reports by its exit
// status, 0 when it passed. Child tests are skipped in an ordinary run.
// Threads: the parent's helpers block their caller until the child ends or the bound runs out.
// On failure: RunInPidsCgroup answers why the child could not be run, or that it did not finish
// in time (it is then killed); ExpectChildPassesInPidsCgroup skips or fails the test for those.
// The child's helpers answer false, and the child then exits with THREADS_NOT_REFUSED.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
// The exit status of a child whose threads could not be limited: the parent skips its test.
constexpr int THREADS_NOT_REFUSED = 77;

constexpr const char* PIDS_CGROUP_VARIABLE = "QUORVEL_PIDS_CGROUP";

struct PidsCgroupRun
{
    std::string skipped;   // why no child could be run; empty when it ran
    bool finished = false; // it ended within the bound; otherwise it was killed
    int status = -1;       // its exit status, when it finished
};

namespace _details
{
inline bool WriteCgroupFile(const std::string& cgroup, const char* name, const std::string& text)
{
    std::ofstream out(cgroup + "/" + name);
    out << text;
    return bool(out.flush());
}

inline bool Spawn(const std::string& cgroup, const std::string& filter, pid_t& child)
{
    std::string variable = std::string(PIDS_CGROUP_VARIABLE) + "=" + cgroup;
    std::string filter_argument = "--gtest_filter=" + filter;
    std::vector<char*> env;
    for(char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filter_argument.data(), nullptr};
    return posix_spawn(&child, program, nullptr, nullptr, argv, env.data()) == 0;
}
} // namespace _details

// In the parent test: runs the tests that filter names in a fresh run of this program, in a new
// pids cgroup that is removed afterwards.
inline PidsCgroupRun RunInPidsCgroup(const std::string& filter,
                                     std::chrono::seconds bound = std::chrono::seconds(30))
{
    PidsCgroupRun run;
    if(geteuid() != 0)
        return run.skipped = "refusing threads takes a pids cgroup, which needs root", run;
    std::string cgroup = "/sys/fs/cgroup/pids/quorvel-test-" + std::to_string(getpid());
    if(mkdir(cgroup.c_str(), 0755) != 0)
        return run.skipped = "no writable pids cgroup (v1) at /sys/fs/cgroup/pids", run;
    pid_t child = 0;
    if(!_details::Spawn(cgroup, filter, child))
    {
        rmdir(cgroup.c_str());
        return run.skipped = "cannot run this test program again", run;
    }
    auto ended = std::async(std::launch::async,
                            [child]
                            {
                                int status = 0;
                                waitpid(child, &status, 0);
                                return status;
                            });
    run.finished = ended.wait_for(bound) == std::future_status::ready;
    if(!run.finished)
        kill(child, SIGKILL);
    int status = ended.get();
    rmdir(cgroup.c_str());
    if(run.finished && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// The parent test's whole body: the child that filter names passes by exiting with 0; one that
// cannot be run, or cannot have its threads refused, skips the test. hung says what it means
// when the child does not end in time.
inline void ExpectChildPassesInPidsCgroup(const std::string& filter, const char* hung)
{
    PidsCgroupRun run = RunInPidsCgroup(filter);
    if(!run.skipped.empty())
        GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.finished) << hung;
    if(run.status == THREADS_NOT_REFUSED)
        GTEST_SKIP() << "the pids cgroup did not refuse threads here";
    EXPECT_EQ(run.status, 0) << "the child's exit status";
}

// In the child: the cgroup it runs for, or nullptr in an ordinary run.
inline const char* PidsCgroupOfThisRun() { return std::getenv(PIDS_CGROUP_VARIABLE); }

// In the child: moves this process into the cgroup. ThreadSanitizer's runtime starts a helper
// thread along with the first thread of the process: one is started first, so that the helper
// takes none of the places LimitThreads allows.
inline bool EnterPidsCgroup(const std::string& cgroup)
{
    std::thread([] {}).join();
    return _details::WriteCgroupFile(cgroup, "cgroup.procs", std::to_string(getpid()));
}

// In the child, once in the cgroup: lets this process start `more` further threads, counting from
// those it has now.
inline bool LimitThreads(const std::string& cgroup, int more)
{
    int current = 0;
    if(!(std::ifstream(cgroup + "/pids.current") >> current))
        return false;
    return _details::WriteCgroupFile(cgroup, "pids.max", std::to_string(current + more));
}

// In the child: lifts the limit again.
inline bool AllowAllThreads(const std::string& cgroup)
{
    return _details::WriteCgroupFile(cgroup, "pids.max", "max");
}

// In the child: a further thread is refused now.
inline bool ThreadStartIsRefused()
{
    try
    {
        std::thread([] {}).join();
        return false;
    }
    catch(const std::system_error&)
    {
        return true;
    }
}
} // namespace testing_support
