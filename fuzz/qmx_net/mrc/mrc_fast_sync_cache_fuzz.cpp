// The fast-sync cache file from any bytes, read for a start hour taken from the input: a flag is
// set only where the file has the matching bit inside its length, and a file built from flags reads
// back as those flags.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_fast_sync_cache.h"

#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jxq;
    if(size < 4)
        return 0;
    int32_t start_hour;
    std::memcpy(&start_hour, data, 4);
    const std::string_view file(reinterpret_cast<const char*>(data) + 4, size - 4);
    const MrcSwarmHours::Flags flags = MrcFastSyncCache::Parse(file, start_hour);
    if(flags.any())
    {
        int32_t first;
        std::memcpy(&first, file.data() + 4, 4);
        const int64_t k = int64_t(start_hour) - first;
        for(uint32_t i = 0; i < MrcSwarmHours::HOURS; i++)
            if(flags[i])
            {
                const uint64_t bit = uint64_t(k) + i;
                fuzz::Check(8 + bit / 8 < file.size() && (uint8_t(file[8 + bit / 8]) >> (bit % 8) & 1));
            }
    }
    const std::string built = MrcFastSyncCache::Build(start_hour, flags);
    fuzz::Check(built.size() == MrcFastSyncCache::SIZE);
    fuzz::Check(MrcFastSyncCache::Parse(built, start_hour) == flags);
    return 0;
}
