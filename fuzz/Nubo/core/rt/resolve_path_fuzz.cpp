// Dot-segment resolution of paths from requests and archives, in place.
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String path(fuzz::Text(data, size));
    uint64_t before = path.GetLength();
    rt::String_Ref resolved = path.ResolveRelativePath();
    fuzz::Check(resolved.Begin() == path.Begin() && resolved.GetLength() == path.GetLength());
    fuzz::Check(path.GetLength() <= before);
    if(path.Begin())
        fuzz::Check(path.Begin()[path.GetLength()] == '\0');
    if(before && data[0] == '/')
        fuzz::Check(path.GetLength() && path.Begin()[0] == '/'); // the root stays
    return 0;
}
