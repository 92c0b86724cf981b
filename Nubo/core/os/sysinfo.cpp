/*
 * Answers questions about the machine and the process from /proc, /sys, CPUID and libc, reading
 * afresh on each call and keeping no state. Small /sys files go through one line reader, so a
 * missing file fails the later comparison or parses as zero. Power and screen queries hand the
 * system's directory to functions that hold the logic. The logical processor count feeds both the
 * physical count and the scaling of processor times.
 */
#include "Nubo/core/os/sysinfo.h"

#include "Nubo/core/os/objc_wrap.h"

#include <algorithm>
#include <cerrno>
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace os
{
namespace
{
void Assign(rt::String& out, const char* text) { out = rt::String_Ref(text); }

// The first line of a small system file without its line end; empty when it can't be read.
std::string ReadFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Callers compare whole values such as "Battery" or "connected", so trailing blanks and a
    // carriage return must go.
    while(!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Values of /proc/meminfo in kB, by key.
bool ReadMemInfo(uint64_t& free_kb, uint64_t& inactive_kb, uint64_t& total_kb)
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    if(!f)
        return false;
    char key[64];
    unsigned long long value;
    int found = 0;
    while(std::fscanf(f, "%63s %llu kB", key, &value) == 2)
    {
        if(!std::strcmp(key, "MemFree:"))
            free_kb = value, found |= 1;
        else if(!std::strcmp(key, "Inactive:"))
            inactive_kb = value, found |= 2;
        else if(!std::strcmp(key, "MemTotal:"))
            total_kb = value, found |= 4;
    }
    std::fclose(f);
    // One bit per key: 7 means 1, 2 and 4 were all seen, so a file lacking a key is a failure and
    // not a zero.
    return found == 7;
}
} // namespace

const char* GetBuildSpecificationString()
{
#ifdef NDEBUG
    return "Release/x64/Linux";
#else
    return "Debug/x64/Linux";
#endif
}

bool GetSystemMemoryInfo(uint64_t* free, uint64_t* total)
{
    if(free)
        *free = 0;
    if(total)
        *total = 0;
    uint64_t free_kb = 0, inactive_kb = 0, total_kb = 0;
    if(!ReadMemInfo(free_kb, inactive_kb, total_kb))
        return false;
    // Inactive pages count as free: 1000 kB free and 500 kB inactive give 1536000 bytes.
    if(free)
        *free = (free_kb + inactive_kb) * 1024;
    if(total)
        *total = total_kb * 1024;
    return true;
}

bool GetProcessMemoryLoad(uint64_t* vsize, uint64_t* resident)
{
    // The first two numbers in statm are the virtual and resident sizes in pages; with 4096-byte
    // pages, 300 pages are 1228800 bytes. On failure the outputs keep their former values.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if(!f)
        return false;
    unsigned long long pages_virtual, pages_resident;
    bool ok = std::fscanf(f, "%llu %llu", &pages_virtual, &pages_resident) == 2;
    std::fclose(f);
    if(!ok)
        return false;
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    if(vsize)
        *vsize = pages_virtual * page;
    if(resident)
        *resident = pages_resident * page;
    return true;
}

uint32_t CPUID(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx)
{
    __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
    return eax;
}

void GetCPUBrand(rt::String& brand)
{
    uint32_t regs[12] = {};
    // Leaf 0x80000000 returns the highest extended leaf in eax. The reference shares regs[0], so
    // it must be tested before the loop overwrites it.
    uint32_t& max_leaf = regs[0];
    CPUID(0x80000000u, max_leaf, regs[1], regs[2], regs[3]);
    if(max_leaf < 0x80000004u)
    {
        brand.SetLength(0);
        return;
    }
    for(uint32_t i = 0; i < 3; i++)
        CPUID(0x80000002u + i, regs[i * 4], regs[i * 4 + 1], regs[i * 4 + 2], regs[i * 4 + 3]);
    // The three leaves give 16 characters each, and the text may fill all 48 bytes with no
    // terminator, hence strnlen.
    const char* text = reinterpret_cast<const char*>(regs);
    brand = rt::String_Ref(text, strnlen(text, sizeof(regs)));
}

// The affinity set, not the processors online: a process that taskset or a container's CPU set
// confines to 4 of 8 processors runs no faster with 8 threads per pool, only with more switches.
int GetNumberOfProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if(sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    // A machine with more processors than a cpu_set_t holds: every online one counts.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int GetNumberOfPhysicalProcessors()
{
    uint32_t eax, ebx, ecx, edx;
    CPUID(1, eax, ebx, ecx, edx);
    return _details::PhysicalProcessorsOf(GetNumberOfProcessors(), (edx >> 28) & 1);
}

void GetOSVersion(rt::String& version, bool detailed)
{
    utsname u;
    // Numbers that the release text doesn't supply stay 0; "6.8.0-45-generic" gives "linux6.8.0"
    // when detailed and "6.8" otherwise.
    unsigned major = 0, minor = 0, patch = 0;
    if(uname(&u) == 0)
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    char text[64];
    if(detailed)
        std::snprintf(text, sizeof(text), "linux%u.%u.%u", major, minor, patch);
    else
        std::snprintf(text, sizeof(text), "%u.%u", major, minor);
    Assign(version, text);
}

int GetLastError() { return errno; }

void GetHostName(rt::String& name)
{
    char buf[1024] = {};
    gethostname(buf, sizeof(buf) - 1);
    Assign(name, buf);
}

void GetLogonUserName(rt::String& name)
{
    char buf[1024] = {};
    if(getlogin_r(buf, sizeof(buf)) == 0)
        return Assign(name, buf);
    // Without a login terminal (services, CI) the account of the real user is the login name.
    passwd entry, *found = nullptr;
    char scratch[4096];
    // A return of 0 with found null means no such account, so both are tested. pw_name points into
    // scratch, which lives only until this function returns.
    if(getpwuid_r(getuid(), &entry, scratch, sizeof(scratch), &found) == 0 && found)
        return Assign(name, found->pw_name);
    name.SetLength(0);
}

void SetAppTitle(const rt::String_Ref&) {}

void GetExecutableFilename(rt::String& path)
{
    char buf[1024];
    if(_objc_get_bundle_path(buf, sizeof(buf)))
        Assign(path, buf);
    else
        path.SetLength(0);
}

bool GetProcessorTimes(uint64_t* busy, uint64_t* total)
{
    FILE* f = std::fopen("/proc/stat", "r");
    if(!f)
        return false;
    unsigned long long user, nice, system, idle;
    // The first line sums over all processors, in clock ticks; fields after the fourth are not
    // counted.
    bool ok = std::fscanf(f, "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle) == 4;
    std::fclose(f);
    if(!ok)
        return false;
    uint64_t sum = user + nice + system + idle;
    // Ticks per second times processors: with 100 and 4, a sum of 80000 ticks gives 80000 * 1000 /
    // 400 = 200000 ms.
    uint64_t ms_per_tick_x_cpus = uint64_t(sysconf(_SC_CLK_TCK)) * uint64_t(GetNumberOfProcessors());
    if(busy)
        *busy = (sum - idle) * 1000 / ms_per_tick_x_cpus;
    if(total)
        *total = sum * 1000 / ms_per_tick_x_cpus;
    return true;
}

bool GetDeviceModel(rt::String& model)
{
    std::string name = ReadFirstLine("/sys/devices/virtual/dmi/id/product_name");
    model = rt::String_Ref(name);
    return !name.empty();
}

int GetPowerState(bool* has_battery, bool* on_mains)
{
    return _details::GetPowerStateFrom("/sys/class/power_supply", has_battery, on_mains);
}

int GetDimensionOfScreens(rt::Vec<int, 2>* dimensions, int capacity)
{
    return _details::GetDimensionOfScreensFrom("/sys/class/drm", dimensions, capacity);
}

namespace _details
{
int PhysicalProcessorsOf(int logical, bool hyperthreading)
{
    // An odd count can't be made of whole pairs and stays as it is: 8 gives 4, 7 gives 7, 1 gives
    // 1.
    return hyperthreading && logical > 1 && logical % 2 == 0 ? logical / 2 : logical;
}

// The percentage is of two hours of running time, not of the battery's capacity: 1800 seconds give
// 25, and 7200 or more give 100. A negative time other than the unlimited mark also gives 100, but
// leaves on_mains as the caller set it.
int PowerPercentOf(int64_t seconds_left, bool* on_mains)
{
    if(seconds_left == POWER_TIME_UNLIMITED)
    {
        if(on_mains)
            *on_mains = true;
        return 100;
    }
    if(seconds_left < 0)
        return 100;
    constexpr int64_t TWO_HOURS = 7200;
    return int((seconds_left < TWO_HOURS ? seconds_left : TWO_HOURS) * 100 / TWO_HOURS);
}

int GetPowerStateFrom(const char* power_supply_dir, bool* has_battery, bool* on_mains)
{
    if(has_battery)
        *has_battery = false;
    if(on_mains)
        *on_mains = false;
    bool battery = false, external_online = false;
    int64_t seconds_left = POWER_TIME_UNKNOWN;
    std::error_code ec;
    // With ec, a directory that can't be opened gives an empty loop, which then counts as no
    // battery and so as mains power.
    for(auto& supply : std::filesystem::directory_iterator(power_supply_dir, ec))
    {
        std::string dir = supply.path().string() + "/";
        std::string type = ReadFirstLine(dir + "type");
        if(type == "Battery")
        {
            battery = true;
            // Energy in µWh over power in µW, or charge in µAh over current in µA: hours left.
            double amount = std::atof(ReadFirstLine(dir + "energy_now").c_str());
            double rate = std::atof(ReadFirstLine(dir + "power_now").c_str());
            // Missing files read as 0, so a battery that reports only charge and current uses the
            // second pair.
            if(amount <= 0 || rate <= 0)
            {
                amount = std::atof(ReadFirstLine(dir + "charge_now").c_str());
                rate = std::atof(ReadFirstLine(dir + "current_now").c_str());
            }
            // 10000000 over 20000000 is half an hour, 1800 seconds. With several discharging
            // batteries the last usable reading decides.
            if(amount > 0 && rate > 0 && ReadFirstLine(dir + "status") == "Discharging")
                seconds_left = int64_t(amount / rate * 3600);
        }
        else if(ReadFirstLine(dir + "online") == "1")
            external_online = true;
    }
    if(has_battery)
        *has_battery = battery;
    // A machine without a battery runs on mains power, like one whose charger is plugged in.
    if(!battery || external_online)
        seconds_left = POWER_TIME_UNLIMITED;
    return PowerPercentOf(seconds_left, on_mains);
}

int GetDimensionOfScreensFrom(const char* drm_dir, rt::Vec<int, 2>* dimensions, int capacity)
{
    constexpr int MAX_DISPLAYS = 10;
    // The caller's array needs room for the smaller of capacity and 10 entries.
    if(capacity > MAX_DISPLAYS)
        capacity = MAX_DISPLAYS;
    std::vector<std::string> connectors;
    std::error_code ec;
    for(auto& entry : std::filesystem::directory_iterator(drm_dir, ec))
        connectors.push_back(entry.path().string() + "/");
    std::sort(connectors.begin(), connectors.end()); // a stable order of displays

    int count = 0;
    for(const std::string& dir : connectors)
    {
        if(count >= capacity)
            break;
        // An entry without a status file reads as empty and is skipped here.
        if(ReadFirstLine(dir + "status") != "connected" || ReadFirstLine(dir + "enabled") != "enabled")
            continue;
        int width = 0, height = 0;
        // Takes the first mode listed: "1920x1080" gives 1920 by 1080. A connector with no usable
        // mode is left out of the count.
        if(std::sscanf(ReadFirstLine(dir + "modes").c_str(), "%dx%d", &width, &height) == 2 && width > 0 &&
           height > 0)
            dimensions[count++] = rt::Vec<int, 2>(width, height);
    }
    return count;
}
} // namespace _details
} // namespace os
