// Field splitting in its three variants. The first byte picks the slot count and the variant.
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    static constexpr rt::CharacterSet separators(",; \t|");
    // The remainder keeps n between 0 and 39, so slots[n] always fits the 41 slots. A first byte
    // of 85 gives n = 5 and, as 85 / 40 is 2, the default variant.
    unsigned n = data[0] % 40;
    rt::String_Ref text = fuzz::Text(data + 1, size - 1);
    rt::String_Ref slots[41];
    // Sits just past the n slots handed to Split, so a write one too far changes it.
    slots[n] = rt::String_Ref("guard");
    unsigned count = 0;
    switch(data[0] / 40 % 3)
    {
    case 0: count = text.Split<false, '"', '\''>(slots, n, separators); break;
    case 1: count = text.Split<true, '"', '\''>(slots, n, separators); break;
    default: count = text.Split<false, 0, 0>(slots, n, separators); break;
    }
    fuzz::Check(count <= n);
    for(unsigned i = 0; i < count; i++)
        fuzz::CheckInside(slots[i], text);
    for(unsigned i = count; i < n && text.GetLength(); i++)
        fuzz::Check(slots[i].Begin() == nullptr);
    fuzz::Check(slots[n] == "guard");
    return 0;
}
