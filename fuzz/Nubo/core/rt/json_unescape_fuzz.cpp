// The JSON string unescaper over random text: it never writes more than it reads.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nubo/core/rt/json_unescape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    rt::JsonUnescapeString plain(rt::String_Ref(text.data(), text.size()));
    if(plain.GetLength() > size || (plain.Begin() && plain.Begin()[plain.GetLength()] != '\0'))
        std::abort();
    return 0;
}
