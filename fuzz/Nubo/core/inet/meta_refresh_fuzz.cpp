// Pages scanned for the meta refresh in their head.
#include "fuzz/fuzz_check.h"

#include "Nubo/core/inet/meta_refresh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref page = fuzz::Text(data, size);
    rt::String_Ref target;
    if(inet::FindMetaRefresh(page, target))
        fuzz::CheckInside(target, page);
    return 0;
}
