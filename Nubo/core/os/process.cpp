/*
 * Starts child processes and answers a few questions about the current one. Both Launch forms
 * build an argument vector and pass it to Spawn, which sets up automatic reaping, searches PATH
 * and logs a failure. The rest are thin system calls, fixed answers and two ways to stop for good.
 */
#include "Nubo/core/os/process.h"

#include "Nubo/core/os/log.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wordexp.h>

#include <cstdio>
#include <vector>

extern char** environ;

namespace os
{
namespace
{
// Children are reaped by the system as they end and cannot be waited for.
void ReapChildrenAutomatically()
{
    // The signal setting is process-wide, so it also covers children started by other code.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_NOCLDWAIT | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

bool Spawn(char* const* argv)
{
    // Done before the spawn, so that a child which ends at once is covered too.
    ReapChildrenAutomatically();
    pid_t child;
    // The error comes back as the return value, not through errno.
    int err = posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ);
    if(err == 0)
        return true;
    char line[64];
    std::snprintf(line, sizeof(line), "posix_spawn faild, error: %d", err);
    LogWrite(line, __FILE__, __LINE__, __func__, LOG_CONSOLE | LOG_FILE | LOG_NORMAL);
    return false;
}
} // namespace

bool Process::Launch(const char* cmdline, const char*, const char*)
{
    if(!cmdline || !*cmdline)
        return false;
    wordexp_t words;
    if(wordexp(cmdline, &words, WRDE_NOCMD) != 0)
        return false;
    // A text that expands to no words starts nothing. The words are freed only after Spawn,
    // because argv points into them.
    bool started = words.we_wordc > 0 && Spawn(words.we_wordv);
    wordfree(&words);
    return started;
}

bool Process::Launch(const rt::String_Ref& program, const rt::String_Ref* args, uint32_t count)
{
    if(program.IsEmpty())
        return false;
    std::vector<rt::String> texts;
    texts.reserve(count + 1);
    texts.emplace_back(program);
    for(uint32_t i = 0; i < count; i++)
        texts.emplace_back(args[i]);
    std::vector<char*> argv;
    // Pointers are taken only once texts is complete, since they point into its strings. Two
    // arguments give four entries: the program, both arguments and the closing null.
    for(rt::String& text : texts)
        argv.push_back(text.IsEmpty() ? const_cast<char*>("") : text.Begin());
    argv.push_back(nullptr);
    return Spawn(argv.data());
}

int Process::CurrentId() { return int(getpid()); }
int Process::CurrentParentId() { return int(getppid()); }
int Process::Terminate(int pid) { return kill(pid_t(pid), 0); }
int GetProcessId() { return Process::CurrentId(); }

int SearchProcess(const char*, int*, int, bool) { return 0; }
int SearchProcess(const char*, bool) { return -1; }
bool TerminateProcess(int) { return false; }

void SetProcessPriority(int level)
{
    static const int nice_values[] = {-20, -5, 0, 5, 20};
    // Level -2 picks entry 0, which is -20, and level 1 picks entry 3, which is 5. Negative nice
    // values usually need privileges, and a refusal goes unreported.
    if(level >= -2 && level <= 2)
        setpriority(PRIO_PROCESS, 0, nice_values[level + 2]);
}

void Halt()
{
    // Logged first because the loop never ends; sleeping 100 ms a turn keeps the waiting thread
    // from using up a processor.
    LogWrite("Halt ...", __FILE__, __LINE__, __func__, LOG_CONSOLE | LOG_FILE | LOG_WARNING);
    for(;;)
        usleep(100000);
}

// Ends at once with status 0, skipping exit handlers, static destructors and the flushing of stdio
// buffers.
void BruteforceExit() { _exit(0); }
} // namespace os
