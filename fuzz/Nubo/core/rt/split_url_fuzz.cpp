// URLs from pages, links and redirects taken apart into protocol, host, path and query.
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text = fuzz::Text(data, size);
    rt::String_Ref protocol, host, path, query;
    text.SplitURL(protocol, host, path, query);
    fuzz::CheckInside(protocol, text);
    fuzz::CheckInside(host, text);
    fuzz::CheckInside(query, text);
    fuzz::Check(path == "/" || (path.Begin() >= text.Begin() && path.End() <= text.End()));
    return 0;
}
