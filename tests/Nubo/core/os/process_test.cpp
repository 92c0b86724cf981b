/*
 * Starts real child processes and reads the system's process table. The launch tests run a small
 * script that writes its arguments to a file, which shows exactly how a command was split, and
 * whether a shell touched it. Launched children are not tracked, so their results are awaited
 * through that file. The table tests use this very process, its parent and a forked child as known
 * entries.
 */
#include "Nubo/core/os/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// Launching has the system reap children for the whole process; each test hands the signal back
// as it found it, so that later tests can still wait for the children they start.
class Process : public testing::Test
{
    struct sigaction _saved = {};

protected:
    // With a null new action, sigaction only reads the current one. The child test below relies on
    // the restored action, since waitpid cannot collect a child that the system has already
    // reaped.
    void SetUp() override { sigaction(SIGCHLD, nullptr, &_saved); }
    void TearDown() override { sigaction(SIGCHLD, &_saved, nullptr); }
};

// A script in a folder whose name holds a space; it writes its arguments, one a line, beside itself.
class LaunchedScript : public Process
{
protected:
    // The order of these members matters: each path is built from the one declared before it.
    testing_support::TempFolder tmp;
    fs::path dir = tmp / "process test";
    fs::path script = dir / "echo args.sh";
    fs::path out = dir / "out.txt";

    void SetUp() override
    {
        // The override replaces the base version, so it has to call it; otherwise TearDown would
        // install the empty _saved.
        Process::SetUp();
        fs::create_directories(dir);
        // The script writes to "tmp" and then renames it, so out.txt appears only when complete.
        // The temporary stream closes at the end of this statement, which matters because Linux
        // refuses to execute a file still open for writing.
        std::ofstream(script) << "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/tmp\"\nmv "
                                 "\"$d/tmp\" \"$d/out.txt\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    // The child is not tracked, so its output is awaited (bounded).
    std::string Output()
    {
        // Waits at most 500 times 10 ms, about five seconds. If the file does not appear the
        // result is empty, so the comparison fails instead of hanging.
        for(int i = 0; i < 500 && !fs::exists(out); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        return text.str();
    }
};
} // namespace

TEST_F(LaunchedScript, ArgumentFormPassesEachArgumentUnchanged)
{
    // Each entry is something a shell would split, expand or unquote. Since the script prints one
    // argument a line, "two words" on a single line shows that it arrived whole.
    rt::String_Ref args[] = {"-WaitPid:123", "two words", "$HOME", "~", "'quoted'", "$(touch x)"};
    os::Process p;
    ASSERT_TRUE(p.Launch(script.string(), args, 6));
    EXPECT_EQ(Output(), "-WaitPid:123\ntwo words\n$HOME\n~\n'quoted'\n$(touch x)\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(LaunchedScript, CommandTextSplitsLikeAShell)
{
    setenv("PROCESS_TEST_VALUE", "expanded", 1);
    // The script's path holds a space and needs the double quotes to stay one word.
    std::string cmd = "\"" + script.string() + "\" -opt 'a b' $PROCESS_TEST_VALUE";
    os::Process p;
    ASSERT_TRUE(p.Launch(cmd.c_str()));
    EXPECT_EQ(Output(), "-opt\na b\nexpanded\n");
}

TEST_F(LaunchedScript, CommandTextRefusesCommandSubstitution)
{
    std::string marker = (dir / "ran").string();
    std::string cmd = "\"" + script.string() + "\" $(touch '" + marker + "')";
    os::Process p;
    // The whole command is refused, rather than run with the substitution left out, and the marker
    // shows that the inner command did not run either.
    EXPECT_FALSE(p.Launch(cmd.c_str()));
    EXPECT_FALSE(p.Launch(""));
    EXPECT_FALSE(p.Launch(nullptr));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Process, MissingProgramLogsItsErrorAndAnswersFalse)
{
    testing_support::LogCapture log;
    os::Process p;
    EXPECT_FALSE(p.Launch("/nonexistent/program", nullptr, 0));
    EXPECT_FALSE(p.Launch("/nonexistent/program --flag"));
    ASSERT_EQ(log.lines.size(), 2u);
    // Error 2 is ENOENT. The command text form logs its failure as well, hence two lines.
    EXPECT_EQ(log.lines[0].text, "posix_spawn faild, error: 2");
    EXPECT_EQ(log.lines[0].type, 0x302);
}

TEST_F(Process, TableListsOthersAndFindsByCaseSensitiveName)
{
    EXPECT_TRUE(os::Process::IsRunning(os::Process::CurrentId()));
    EXPECT_EQ(os::GetProcessId(), os::Process::CurrentId());
    // A request to terminate the calling process is turned down with 0, and the test carries on.
    EXPECT_EQ(os::Process::Terminate(os::Process::CurrentId()), 0);

    os::Process::InfoList list;
    os::Process::Populate(list);
    ASSERT_GT(list.GetSize(), 0u);
    bool parent_listed = false;
    for(auto& info : list)
    {
        EXPECT_NE(info.PID, os::Process::CurrentId());
        parent_listed |= info.PID == os::Process::CurrentParentId();
    }
    EXPECT_TRUE(parent_listed);

    // This test program's own command name, cut to its first characters.
    os::Process::Info self;
    ASSERT_TRUE(os::Process::Search(self, "nubo_core_t"));
    // Start times are milliseconds since 1970, and this bound lies in 2020. A value in seconds or
    // counted from boot would fall far below it.
    EXPECT_GT(self.StartTime, 1600000000000);
    EXPECT_FALSE(os::Process::Search(self, "NUBO_CORE_T"));
    EXPECT_EQ(os::SearchProcess("nubo", false), -1);
}

TEST_F(Process, TableGivesTheStartTimeOfAChild)
{
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    int64_t before = std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0)
    {
        char byte;
        // The child must drop its own copy of the write end, or its read would not see the end of
        // the pipe when the parent closes the other copy.
        close(gate[1]);
        // At the end of the pipe read gives 0, so the exit code is 0. Using _exit skips the exit
        // handlers and buffered output copied from the parent.
        _exit(read(gate[0], &byte, 1) < 0); // waits until the parent closes its end
    }
    close(gate[0]);
    int64_t after = std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

    os::Process::InfoList list;
    os::Process::Populate(list);
    // The gate opens only after the table has been read, so the child is sure to be alive in it.
    // Collecting the child before the assertions leaves no zombie when one of them fails.
    close(gate[1]);
    waitpid(child, nullptr, 0);
    const os::Process::Info* found = nullptr;
    for(const os::Process::Info& info : list)
        found = info.PID == child ? &info : found;
    ASSERT_NE(found, nullptr);
    // The boot time is known to the second and the start to the clock tick.
    EXPECT_GE(found->StartTime, before - 1100);
    EXPECT_LE(found->StartTime, after + 1100);
}

TEST_F(Process, PriorityOutsideTheLevelsChangesNothing)
{
    int before = getpriority(PRIO_PROCESS, 0);
    os::SetProcessPriority(3);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
    os::SetProcessPriority(1);
    // Level 1 means a nice value of 5. A process started at 0 moves to 5, while one already at 10
    // is expected to stay there, since lowering the value takes privileges.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), std::max(before, 5));
}
