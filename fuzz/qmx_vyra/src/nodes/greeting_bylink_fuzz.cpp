// The greeting record of a pasted text: any text either leaves the record as it was or gives a
// record whose size byte is a greeting's (66, 67, or 69 to 133).
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/greeting_records.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osn_greeting record;
    std::memset(record.bytes, 0xEE, sizeof(record.bytes));
    int64_t expiry = -1;
    if(!osn::GreetingFromText(fuzz::Text(data, size), record, &expiry))
    {
        for(uint8_t b : record.bytes)
            fuzz::Check(b == 0xEE);
        fuzz::Check(expiry == -1);
        return 0;
    }
    const uint8_t g = record.bytes[32];
    fuzz::Check(g == 66 || g == 67 || (g >= 69 && g <= 133));
    return 0;
}
