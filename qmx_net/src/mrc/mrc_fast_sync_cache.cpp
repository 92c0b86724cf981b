/*
 * Converts the 48 hour flags to and from a small bit file and loads or saves it in a folder. Load
 * hands the raw bytes to Parse, which shifts the flags to the reader's window; Write saves what
 * Build lays out. Numbers are copied in the machine's byte order, which matches the format on
 * little-endian machines.
 */
#include "qmx_net/src/mrc/mrc_fast_sync_cache.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/string.h"

#include <cstring>

namespace jxq
{
namespace MrcFastSyncCache
{
namespace
{
std::string PathIn(const std::string& folder) { return folder + "/" + NAME; }
} // namespace

MrcSwarmHours::Flags Parse(std::string_view file, int32_t start_hour)
{
    MrcSwarmHours::Flags flags;
    int32_t magic = 0, first = 0;
    if(file.size() <= 8)
        return flags;
    std::memcpy(&magic, file.data(), 4);
    std::memcpy(&first, file.data() + 4, 4);
    // Taken in 64 bits because an arbitrary file's first hour could overflow a 32-bit difference.
    // A file that starts later than the window gives a negative k and no flags.
    const int64_t k = int64_t(start_hour) - first;
    if(magic != MAGIC || k < 0 || k >= int64_t(MrcSwarmHours::HOURS))
        return flags;
    // A file cut short after its header still yields the bits it has: 10 bytes hold 16.
    const uint64_t bits = uint64_t(file.size() - 8) * 8;
    for(uint64_t i = 0; i < MrcSwarmHours::HOURS && uint64_t(k) + i < bits; i++)
    {
        // With k = 3, flag 7 comes from bit 10, which is bit 2 of file byte 9.
        const uint64_t bit = uint64_t(k) + i;
        if(uint8_t(file[8 + bit / 8]) & (1u << (bit % 8)))
            flags.set(i);
    }
    return flags;
}

std::string Build(int32_t start_hour, const MrcSwarmHours::Flags& flags)
{
    std::string file(SIZE, '\0');
    std::memcpy(file.data(), &MAGIC, 4);
    std::memcpy(file.data() + 4, &start_hour, 4);
    for(uint32_t i = 0; i < MrcSwarmHours::HOURS; i++)
        if(flags[i])
            file[8 + i / 8] = char(uint8_t(file[8 + i / 8]) | (1u << (i % 8)));
    return file;
}

MrcSwarmHours::Flags Load(const std::string& folder, int32_t start_hour)
{
    rt::String file;
    if(folder.empty() || !os::File::LoadBinary(PathIn(folder).c_str(), file))
        return {};
    return Parse(std::string_view(file.Begin(), file.GetLength()), start_hour);
}

bool Write(const std::string& folder, int32_t start_hour, const MrcSwarmHours::Flags& flags)
{
    if(folder.empty())
        return false;
    const std::string file = Build(start_hour, flags);
    return os::File::SaveBinary(PathIn(folder).c_str(), rt::String_Ref(file.data(), file.size()));
}
} // namespace MrcFastSyncCache
} // namespace jxq
