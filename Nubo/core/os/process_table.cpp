// The process table, read from /proc: one record per numeric entry, in the kernel's order.
#include "Nubo/core/os/process.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace os
{
namespace
{
// Seconds since 1970 at which the system booted, from the "btime" line of /proc/stat.
int64_t BootTime()
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/proc/stat", "r"), std::fclose);
    char line[256];
    while(f && std::fgets(line, sizeof(line), f.get()))
        if(std::strncmp(line, "btime ", 6) == 0)
            return std::atoll(line + 6);
    return 0;
}

// Reads /proc/<pid>/stat: the command name between the first '(' and the last ')', and the start
// time in clock ticks since boot, the 20th field after the name.
bool ReadRecord(int pid, int64_t boot, Process::Info& info)
{
    char path[64], text[1024];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "r"), std::fclose);
    if(!f)
        return false;
    size_t len = std::fread(text, 1, sizeof(text) - 1, f.get());
    text[len] = '\0';
    char* open = std::strchr(text, '(');
    char* close = std::strrchr(text, ')');
    if(!open || !close || close < open)
        return false;
    // close + 1 is the blank before the first field after the name; each step moves to the next.
    const char* field = close + 1;
    for(int i = 1; i < 20 && field; i++)
        field = std::strchr(field + 1, ' ');
    if(!field)
        return false;
    long long ticks = std::atoll(field + 1);
    info.PID = pid;
    info.Name = rt::String_Ref(open + 1, close);
    info.StartTime = boot * 1000 + ticks * 1000 / sysconf(_SC_CLK_TCK);
    return true;
}

// Calls visit(info) for each process until it answers false; false when /proc cannot be read.
template <typename VISIT> bool ForEachProcess(VISIT&& visit)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
    if(!dir)
        return false;
    int64_t boot = BootTime();
    Process::Info info;
    while(dirent* entry = readdir(dir.get()))
    {
        char* end;
        long pid = std::strtol(entry->d_name, &end, 10);
        if(*end == '\0' && pid > 0 && ReadRecord(int(pid), boot, info) && !visit(info))
            break;
    }
    return true;
}
} // namespace

bool Process::IsRunning(int pid)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d", pid);
    return pid > 0 && access(path, F_OK) == 0;
}

void Process::Populate(InfoList& list)
{
    list.ShrinkSize(0);
    int self = CurrentId();
    if(!ForEachProcess(
           [&](const Info& info)
           {
               if(info.PID != self)
                   list.push_back(info);
               return true;
           }))
        list.ShrinkSize(0);
}

bool Process::Search(Info& info, const char* name)
{
    bool found = false;
    ForEachProcess(
        [&](const Info& candidate)
        {
            found = candidate.Name.NotEmpty() && std::strstr(candidate.Name.Begin(), name) != nullptr;
            if(found)
                info = candidate;
            return !found;
        });
    return found;
}
} // namespace os
