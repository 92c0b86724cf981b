#pragma once
// Child processes and the process table. A launched child is not tracked: the system reaps it
// when it ends, and nobody waits for it or stops it.
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace os
{
class Process
{
public:
    struct Info
    {
        int32_t PID = 0;
        rt::String Name;       // the kernel's command name, at most 15 characters
        int64_t StartTime = 0; // milliseconds since 1970-01-01 00:00 UTC
    };
    using InfoList = rt::BufferOpBase<rt::_details::BufStgAdjustable<Info>>;

    // Runs a configured command text: words are split and expanded as a shell does (quotes,
    // backslashes, variables, a leading tilde), command substitution is refused. The working
    // directory and environment are not used. Never build such a text from outside values: use
    // the argument form below.
    bool Launch(const char* cmdline, const char* pwd = nullptr, const char* env = nullptr);
    // Starts `program` (looked up along PATH when it holds no slash) with `args` as its arguments
    // 1 to count, each passed unchanged: no shell, no expansion.
    bool Launch(const rt::String_Ref& program, const rt::String_Ref* args, uint32_t count);

    bool IsRunning() const { return false; }
    bool WaitForEnding(uint32_t) const { return true; }
    void Terminate() {}

    static bool IsRunning(int pid);
    // Every running process but the calling one; empty when the table cannot be read.
    static void Populate(InfoList& list);
    // The first process whose command name holds `name` (case-sensitive).
    static bool Search(Info& info, const char* name);
    static int CurrentId();
    static int CurrentParentId();
    // Sends the null signal: 0 when the process exists and may be signalled. It stops nothing.
    static int Terminate(int pid);

private:
    int32_t _pid = 0;
};

int GetProcessId();
int SearchProcess(const char* name, int* ids, int capacity, bool substring);
int SearchProcess(const char* name, bool substring);
bool TerminateProcess(int pid);
// Levels -2 to 2 set the nice value -20, -5, 0, 5 or 20; other levels change nothing.
void SetProcessPriority(int level);
[[noreturn]] void Halt();
[[noreturn]] void BruteforceExit();
} // namespace os
