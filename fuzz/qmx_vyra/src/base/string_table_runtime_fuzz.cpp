// A string table's runtime copy as it might lie in the cache (no compact file beside it): every
// entry either loads or is refused, in both modes, without reading past the copy.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/resource_fuzz_folder.h"
#include "qmx_vyra/src/base/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::PutResource("fuzz_copy.runtime", data, size);
    size_t loaded[2] = {0, 0};
    for(bool in_memory : {true, false})
    {
        osn::StringTable table;
        fuzz::Check(table.Init("/fuzz_copy", in_memory) || in_memory);
        rt::String text;
        for(uint32_t i = 0; i < 300 && table.Load(i, text); i++)
        {
            loaded[in_memory]++;
            fuzz::Check(text.GetLength() <= 127 * 3 / 2 + 1);
        }
        // In memory, the first text is found at 0 and a search lands inside the table.
        if(in_memory && loaded[in_memory])
        {
            fuzz::Check(table.Find(table.Get(0)) == 0);
            fuzz::Check(table.Lowerbound("m") <= loaded[in_memory] || loaded[in_memory] == 300);
        }
    }
    fuzz::Check(loaded[0] <= loaded[1]);
    return 0;
}
