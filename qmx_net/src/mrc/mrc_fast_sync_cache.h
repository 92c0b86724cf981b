#pragma once
// jxq::MrcFastSyncCache: the file "mrc_cloud_cache.dat" in which the main relay swarm keeps which
// of its 48 hours came whole from the cloud, so that a restart does not fetch them again. 14
// bytes, little-endian:
//   0   i32  3600 (seconds per hour; identifies the file)
//   4   i32  the first hour number covered (the writer's start hour)
//   8   6    bit (i mod 8) of byte (i div 8) set when hour first + i came from the cloud
// A reader whose window starts k hours after the file's takes the file's bits k to 47 as its
// flags 0 to 47 - k; the rest stay clear.
//
// Threads: pure functions, and file reads and writes of their own.
// On failure: a missing, short or foreign file, or one whose window does not overlap, gives no
// flags; a write that fails answers false.
#include "qmx_net/src/mrc/mrc_swarm_hours.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jxq
{
namespace MrcFastSyncCache
{
inline constexpr char NAME[] = "mrc_cloud_cache.dat";
inline constexpr int32_t MAGIC = 3600;
inline constexpr uint32_t SIZE = 8 + (MrcSwarmHours::HOURS + 7) / 8;

// The flags the file's bytes give a window starting at the hour number start_hour.
MrcSwarmHours::Flags Parse(std::string_view file, int32_t start_hour);
std::string Build(int32_t start_hour, const MrcSwarmHours::Flags& flags);
// The file in the folder; an empty folder names no file.
MrcSwarmHours::Flags Load(const std::string& folder, int32_t start_hour);
bool Write(const std::string& folder, int32_t start_hour, const MrcSwarmHours::Flags& flags);
} // namespace MrcFastSyncCache
} // namespace jxq
