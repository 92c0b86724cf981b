// The JSON string unescaper over random text: it never writes more than it reads, and unescaping
// in place (which copies runs one way) gives what unescaping into another string gives (which
// copies them another).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Nubo/core/rt/json_unescape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    rt::JsonUnescapeString plain(rt::String_Ref(text.data(), text.size()));
    if(plain.GetLength() > size || (plain.Begin() && plain.Begin()[plain.GetLength()] != '\0'))
        std::abort();
    rt::String in_place(rt::String_Ref(text.data(), text.size()));
    rt::JsonObject::UnescapeStringValue(rt::String_Ref(in_place.Begin(), in_place.GetLength()), in_place);
    if(in_place.GetLength() != plain.GetLength() ||
       (plain.GetLength() && std::memcmp(in_place.Begin(), plain.Begin(), plain.GetLength()) != 0))
        std::abort();
    return 0;
}
