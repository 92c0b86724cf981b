// Pattern replacement. The first two bytes give the lengths of the pattern and the replacement
// that follow; the rest is the text.
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2)
        return 0;
    size_t p = data[0] % 8, r = data[1] % 8;
    if(size < 2 + p + r)
        return 0;
    rt::String pattern(fuzz::Text(data + 2, p));
    rt::String_Ref replacement = fuzz::Text(data + 2 + p, r);
    rt::String text(fuzz::Text(data + 2 + p + r, size - 2 - p - r));
    uint64_t before = text.GetLength();
    unsigned count = text.Replace(pattern, replacement);
    fuzz::Check(text.GetLength() == before + count * replacement.GetLength() - count * pattern.GetLength());
    fuzz::Check(pattern.GetLength() || count == 0);
    return 0;
}
