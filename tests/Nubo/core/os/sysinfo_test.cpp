/*
 * Checks facts about the machine, its power supply, its screens and its identity. Where the real
 * answer depends on the computer, a test compares it with a second source such as /proc, or checks
 * only how values relate to each other. Power and screens are instead read from made-up folders
 * laid out like the kernel's, which allows exact results. Processor counts follow the affinity of
 * the calling thread, so the pinning test does its work on threads of its own.
 */
#include "Nubo/core/os/sysinfo.h"

#include "Nubo/core/os/identity.h"
#include "Nubo/core/os/objc_wrap.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
std::string Str(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// Imitates the kernel's power supply tree, with a folder for each supply and a small file for each
// attribute. An instance without additions stands for a machine with no supplies listed.
class PowerSupplyFolder
{
public:
    void Add(const std::string& supply, const std::string& file, const std::string& value)
    {
        _dir.Put(supply + "/" + file, value + "\n");
    }
    // The kernel gives energy in microwatt-hours and power in microwatts, so their quotient is the
    // hours left.
    void AddBattery(const char* status, const char* energy_now, const char* power_now)
    {
        Add("BAT0", "type", "Battery");
        Add("BAT0", "status", status);
        Add("BAT0", "energy_now", energy_now);
        Add("BAT0", "power_now", power_now);
    }
    int State(bool& battery, bool& mains) const
    {
        return os::_details::GetPowerStateFrom(_dir.path.c_str(), &battery, &mains);
    }

private:
    testing_support::TempFolder _dir;
};

// The processors of a list of ranges as the kernel writes them ("0-3,6,8-9").
int ProcessorsInList(std::istream&& in)
{
    int count = 0, first = 0, last = 0;
    // The separator starts as a comma to let the first entry in. "0-3,6,8-9" counts 4 + 1 + 2 = 7.
    // A newline or the end of the input is no comma and ends the loop.
    for(char sep = ','; sep == ',' && in >> first;)
    {
        last = first;
        if(in.peek() == '-')
            in.ignore(), in >> last;
        count += last - first + 1;
        sep = char(in.get());
    }
    return count;
}

int OnlineProcessors() { return ProcessorsInList(std::ifstream("/sys/devices/system/cpu/online")); }

// The processors this process may run on, as /proc/self/status lists them.
int AllowedProcessors()
{
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind("Cpus_allowed_list:", 0) == 0)
            return ProcessorsInList(std::istringstream(line.substr(line.find(':') + 1)));
    return 0;
}

// The processors of the calling thread's affinity set at the given places in it (0 the first).
cpu_set_t AllowedAt(std::initializer_list<int> places)
{
    // Places count only allowed processors, because place++ is reached only when CPU_ISSET holds.
    // With processors 2, 5 and 7 allowed, places 0 and 2 choose 2 and 7. Places past the end
    // choose nothing.
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    for(int cpu = 0, place = 0; cpu < CPU_SETSIZE; cpu++)
        if(CPU_ISSET(cpu, &allowed) && std::count(places.begin(), places.end(), place++))
            CPU_SET(cpu, &chosen);
    return chosen;
}
} // namespace

TEST(SystemInfo, MachineFacts)
{
    // The count is of processors this process may use, which can be fewer than those online.
    EXPECT_EQ(os::GetNumberOfProcessors(), AllowedProcessors());
    EXPECT_LE(os::GetNumberOfProcessors(), OnlineProcessors());
    EXPECT_GE(os::GetNumberOfPhysicalProcessors(), 1);
    EXPECT_LE(os::GetNumberOfPhysicalProcessors(), os::GetNumberOfProcessors());

    // Free starts above total, so the comparison below holds only if the call fills in the values.
    uint64_t free = 1, total = 0;
    ASSERT_TRUE(os::GetSystemMemoryInfo(&free, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    uint64_t vsize = 0, resident = 0;
    ASSERT_TRUE(os::GetProcessMemoryLoad(&vsize, &resident));
    EXPECT_GT(resident, 0u);
    EXPECT_GE(vsize, resident);

    uint64_t busy = 0, all = 0;
    ASSERT_TRUE(os::GetProcessorTimes(&busy, &all));
    EXPECT_LE(busy, all);

    rt::String text;
    os::GetExecutableFilename(text);
    // Depends on the name of the test program; renaming it breaks this check.
    EXPECT_EQ(std::filesystem::path(Str(text)).filename(), "nubo_core_tests");
    os::GetHostName(text);
    char host[256] = {};
    // Leaves the last zero byte alone, since a name that is cut short may come back without a
    // terminator.
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(Str(text), host);
    os::GetLogonUserName(text);
    EXPECT_FALSE(text.IsEmpty());
    os::GetOSVersion(text);
    EXPECT_NE(Str(text).find('.'), std::string::npos);
    os::GetOSVersion(text, true);
    EXPECT_EQ(Str(text).rfind("linux", 0), 0u);
    // Compares the last ten characters, the length of "/x64/Linux"; the text before them is free
    // to vary.
    EXPECT_STREQ(os::GetBuildSpecificationString() + std::strlen(os::GetBuildSpecificationString()) - 10,
                 "/x64/Linux");
}

// A thread pinned to fewer processors (as taskset pins a process: its threads inherit the set)
// counts those alone, so that the pools it starts fit them, whether or not the set has gaps.
TEST(SystemInfo, ProcessorsAreThoseThePinnedThreadMayRunOn)
{
    const int allowed = os::GetNumberOfProcessors();
    // With four processors allowed these hold 1, 2, 2 and 3 processors, and the third has a gap in
    // the middle.
    const cpu_set_t sets[] = {AllowedAt({0}), AllowedAt({0, 1}), AllowedAt({0, allowed - 1}),
                              AllowedAt({1, 2, allowed - 1})};
    for(const cpu_set_t& set : sets)
    {
        const int pinned = CPU_COUNT(&set);
        if(pinned == 0 || pinned == allowed)
            continue; // too few processors here to narrow the set this way
        int seen = 0, inherited = 0;
        // Affinity belongs to a thread, so pinning a helper leaves the test thread's set
        // unchanged. If pinning fails, both counts stay 0 and the expectations below report it.
        // Joining at once keeps the captured locals valid.
        std::thread(
            [&]
            {
                if(sched_setaffinity(0, sizeof(set), &set) != 0)
                    return;
                seen = os::GetNumberOfProcessors();
                // A new thread takes over the affinity of the one that starts it.
                std::thread([&] { inherited = os::GetNumberOfProcessors(); }).join();
            })
            .join();
        EXPECT_EQ(seen, pinned);
        EXPECT_EQ(inherited, pinned);
    }
    EXPECT_EQ(os::GetNumberOfProcessors(), allowed) << "the test thread's own set is unchanged";
}

TEST(SystemInfo, CpuBrandIsTheExtendedLeaves)
{
    uint32_t a, b, c, d;
    rt::String brand;
    os::GetCPUBrand(brand);
    // Leaf 0x80000000 answers with the highest extended leaf. The brand takes three leaves up to
    // 0x80000004 of 16 bytes each, hence at most 48 characters.
    if(os::CPUID(0x80000000u, a, b, c, d) >= 0x80000004u)
    {
        EXPECT_FALSE(brand.IsEmpty());
    }
    EXPECT_LE(brand.GetLength(), 48u);
}

TEST(SystemInfo, PhysicalProcessorsFromLogicalOnes)
{
    struct
    {
        int logical;
        bool ht;
        // With hyper-threading the count is halved, except for 1 and 7: an odd number cannot be
        // made of pairs and is returned as it is.
        int physical;
    } cases[] = {{8, true, 4}, {6, true, 3}, {1, true, 1}, {8, false, 8}, {7, true, 7}};
    for(auto& c : cases)
        EXPECT_EQ(os::_details::PhysicalProcessorsOf(c.logical, c.ht), c.physical) << c.logical;
}

TEST(SystemInfo, PowerState)
{
    // Both flags start as the opposite of what a desktop gives, so the call has to write them.
    bool battery = true, mains = false;
    {
        PowerSupplyFolder desktop;
        EXPECT_EQ(desktop.State(battery, mains), 100);
        EXPECT_FALSE(battery);
        EXPECT_TRUE(mains);
    }
    {
        PowerSupplyFolder laptop; // 30 minutes left: 25 % of two hours
        laptop.AddBattery("Discharging", "10000000", "20000000");
        laptop.Add("AC", "type", "Mains");
        laptop.Add("AC", "online", "0");
        // 10000000 / 20000000 is half an hour, and two hours or more count as 100 %.
        EXPECT_EQ(laptop.State(battery, mains), 25);
        EXPECT_TRUE(battery);
        EXPECT_FALSE(mains);
    }
    {
        PowerSupplyFolder laptop; // three hours left
        laptop.AddBattery("Discharging", "60000000", "20000000");
        // Three hours would be 150 %, so the result is capped.
        EXPECT_EQ(laptop.State(battery, mains), 100);
        EXPECT_FALSE(mains);
    }
    {
        PowerSupplyFolder laptop; // charging
        laptop.AddBattery("Charging", "10000000", "20000000");
        laptop.Add("AC", "type", "Mains");
        laptop.Add("AC", "online", "1");
        // The same energy and power gave 25 while discharging; a charging battery answers 100.
        EXPECT_EQ(laptop.State(battery, mains), 100);
        EXPECT_TRUE(battery);
        EXPECT_TRUE(mains);
    }
    {
        PowerSupplyFolder laptop; // no rate reported: unknown
        // A power of 0 would be the divisor, so this case has to be handled apart and answers 100.
        laptop.AddBattery("Discharging", "10000000", "0");
        EXPECT_EQ(laptop.State(battery, mains), 100);
        EXPECT_FALSE(mains);
    }
}

TEST(Identity, DeviceUid)
{
    rt::String uid;
    EXPECT_TRUE(os::_details::DeviceUIDFrom("01234567-89ab-cdef-0123-456789abcdef", uid));
    EXPECT_EQ(Str(uid), "linux-0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(os::_details::DeviceUIDFrom("0123456789abcdef0123456789abcdef", uid));
    // One digit short: 32 are required once the dashes are removed.
    EXPECT_FALSE(os::_details::DeviceUIDFrom("0123456789abcdef0123456789abcde", uid));
    EXPECT_FALSE(os::_details::DeviceUIDFrom("", uid));
    if(std::filesystem::exists("/etc/machine-id"))
    {
        EXPECT_TRUE(os::GetDeviceUID(uid));
        // Six characters of "linux-" and 32 digits.
        EXPECT_EQ(uid.GetLength(), 38u);
    }
}

TEST(Identity, RandomMaterial)
{
    uint8_t a[16], b[16];
    ASSERT_TRUE(os::CreateGUID(a));
    ASSERT_TRUE(os::CreateGUID(b));
    EXPECT_NE(0, std::memcmp(a, b, 16));
    // Marks of a random (version 4) UUID: the upper half of byte 6 is 4, and the top two bits of
    // byte 8 are binary 10.
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] >> 6, 2);

    uint8_t big[100000] = {};
    ASSERT_TRUE(_objc_randomize(big, sizeof(big)));
    int zeros = 0;
    for(uint8_t v : big)
        zeros += v == 0;
    // One byte in 256 should be zero by chance. If the last 1000 bytes or more were left unfilled,
    // their zeros alone would break the limit.
    EXPECT_LT(zeros, 1000); // about 390 expected
}

TEST(SystemInfo, ScreensAreConnectedEnabledConnectorsWithAMode)
{
    testing_support::TempFolder drm;
    // Writes the three files the kernel keeps for a display connector; the first line of modes is
    // the one expected as the screen's size.
    auto connector = [&](const std::string& name, const char* status, const char* enabled, const char* modes)
    {
        drm.Put(name + "/status", std::string(status) + "\n");
        drm.Put(name + "/enabled", std::string(enabled) + "\n");
        drm.Put(name + "/modes", modes);
    };
    connector("card0-HDMI-A-1", "connected", "enabled", "2560x1440\n1920x1080\n");
    connector("card0-DP-1", "disconnected", "disabled", "");
    connector("card0-DP-2", "connected", "disabled", "1920x1080\n");
    connector("card0-eDP-1", "connected", "enabled", "1920x1200\n");
    connector("card0-VGA-1", "connected", "enabled", "garbage\n");

    rt::Vec<int, 2> screens[10];
    // Of five connectors, DP-1 is disconnected, DP-2 is not enabled and VGA-1 has no readable
    // mode, which leaves two.
    ASSERT_EQ(os::_details::GetDimensionOfScreensFrom(drm.path.c_str(), screens, 10), 2);
    EXPECT_EQ(screens[0], (rt::Vec<int, 2>(2560, 1440)));
    EXPECT_EQ(screens[1], (rt::Vec<int, 2>(1920, 1200)));
    // The last argument is the capacity of the array, and the result does not exceed it.
    EXPECT_EQ(os::_details::GetDimensionOfScreensFrom(drm.path.c_str(), screens, 1), 1);
    EXPECT_EQ(os::_details::GetDimensionOfScreensFrom((drm.path + "/none").c_str(), screens, 10), 0);
}
