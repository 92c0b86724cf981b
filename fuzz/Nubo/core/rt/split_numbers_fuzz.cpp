// Number lists such as byte ranges and version numbers. The first byte picks the slot count.
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    static constexpr rt::CharacterSet separators(",;- .");
    unsigned n = data[0] % 33;
    int values[33];
    for(int& v : values)
        v = 12345;
    unsigned count = fuzz::Text(data + 1, size - 1).SplitNumbers<false, '"', '\''>(values, n, separators, -7);
    fuzz::Check(count <= n);
    for(unsigned i = count; i < n; i++)
        fuzz::Check(values[i] == -7);
    for(unsigned i = n; i < 33; i++)
        fuzz::Check(values[i] == 12345);
    return 0;
}
