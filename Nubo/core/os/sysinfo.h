#pragma once
// Facts about the machine and the running process, read from the kernel (/proc, /sys, uname) and
// the processor. Every query reports failure through its result and changes nothing else.
#include "Nubo/core/rt/string.h"
#include "Nubo/core/rt/vec.h"

#include <cstdint>

namespace os
{
// Build configuration, processor and platform.
const char* GetBuildSpecificationString();
// Free (free + inactive) and total memory in bytes; both outputs are set to 0 first.
bool GetSystemMemoryInfo(uint64_t* free, uint64_t* total);
// The calling process's virtual and resident sizes in bytes.
bool GetProcessMemoryLoad(uint64_t* vsize, uint64_t* resident);
void GetCPUBrand(rt::String& brand);
// Runs the processor identification instruction (sub-leaf 0); answers EAX.
uint32_t CPUID(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);
// The processors the calling thread may run on (its affinity set, which taskset or a container's
// CPU set narrows, and which its new threads inherit); at least 1.
int GetNumberOfProcessors();
int GetNumberOfPhysicalProcessors();
// "major.minor" of the kernel, or with detail "linux" major "." minor "." patch.
void GetOSVersion(rt::String& version, bool detailed = false);
int GetLastError();
void GetHostName(rt::String& name);
void GetLogonUserName(rt::String& name);
void SetAppTitle(const rt::String_Ref& title);
void GetExecutableFilename(rt::String& path);
// Busy and total processor time in milliseconds per processor since boot.
bool GetProcessorTimes(uint64_t* busy, uint64_t* total);
bool GetDeviceModel(rt::String& model);
// Answers the remaining running time as a percentage of two hours (100 on mains power or when
// unknown); has_battery: a battery is present, on_mains: the machine runs on unlimited power.
int GetPowerState(bool* has_battery, bool* on_mains);
// Width and height in pixels of each active display, at most 10 and at most capacity; answers
// how many were written (0 when none is known, as on a machine without a display).
int GetDimensionOfScreens(rt::Vec<int, 2>* dimensions, int capacity);

namespace _details
{
int PhysicalProcessorsOf(int logical, bool hyperthreading);
// Seconds of running time left: -2 unlimited (mains power), -1 unknown.
enum : int64_t
{
    POWER_TIME_UNLIMITED = -2,
    POWER_TIME_UNKNOWN = -1,
};
int PowerPercentOf(int64_t seconds_left, bool* on_mains);
// GetPowerState over a power-supply class folder (the system's is /sys/class/power_supply).
int GetPowerStateFrom(const char* power_supply_dir, bool* has_battery, bool* on_mains);
// GetDimensionOfScreens over a display-connector class folder (the system's is /sys/class/drm):
// a connected and enabled connector is an active display, its first mode its size.
int GetDimensionOfScreensFrom(const char* drm_dir, rt::Vec<int, 2>* dimensions, int capacity);
} // namespace _details
} // namespace os
