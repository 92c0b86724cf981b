// A download task fed cloud bytes in arbitrary chunks: the input names the item's size and slot,
// then chunks of (offset, length) over a fixed item. The task never writes past its block and
// keeps its counts within the item.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_download_task.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 3)
        return 0;
    static const std::string source = gdp_test::Item(70000);
    fabric::ManualClock clock;
    const uint32_t total = 1 + (uint32_t(data[0]) << 8 | data[1]);
    jxq::GdpTaskInfo info;
    info.Key = gdp_test::KeyNumbered(1, data[2] & 7);
    jxq::GdpDownloadTask task(info.Key, total, &info, clock);
    if(!task.Initialize(36, 0, 10000))
        return 0;
    const jxq::GdpScrambleKey key = {1, 2, 3, 4, 5, 6, 7, 8};
    for(size_t at = 3; at + 4 <= size; at += 4)
    {
        const int32_t offset = int32_t(data[at] << 8 | data[at + 1]);
        const int32_t length = int32_t(data[at + 2] << 4 | data[at + 3] >> 4);
        const int32_t n = std::min<int32_t>(length, int32_t(source.size()) - offset);
        if(n >= 0)
            task.OnCloudData(offset, reinterpret_cast<const uint8_t*>(source.data()) + offset, n, key);
        fuzz::Check(task.Downloaded() <= total);
    }
    return 0;
}
