// A peer's access-point record: its size from any counts, and its text, which reads nothing past
// the 595 bytes whatever the counts claim.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/node_access_points.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    jxq::NodeAccessPoints record = {};
    if(size)
        std::memcpy(record.Bytes, data, std::min(size, sizeof(record.Bytes)));
    uint32_t nibbles = 0;
    for(int i = 0; i < 3; i++)
        nibbles += (record.Bytes[i] & 0xF) + (record.Bytes[i] >> 4);
    fuzz::Check(record.GetSize() >= 3 && record.GetSize() <= 3 + 19 * nibbles);
    rt::String text;
    record.ToString(text);
    fuzz::Check(text.GetLength() >= 12 && std::memcmp(text.Begin(), "Public IPs:\n", 12) == 0);
    return 0;
}
