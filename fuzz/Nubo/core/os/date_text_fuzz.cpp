// Date and duration texts as peers, files and compilers write them: every parse answers without
// reading outside the text, and whatever fields come out can be written back as an Internet date.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Nubo/core/os/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that a read past the text is caught.
    std::vector<char> bytes(data, data + size);
    rt::String_Ref text(bytes.data(), size);
    for(bool first : {true, false})
    {
        os::Timestamp::Fields f{};
        int given = f.FromString(text, first);
        if(given < 0 || given > 7)
            std::abort();
        char out[30];
        if(f.ToInternetTimeFormat(out) > 29 || std::strlen(out) > 29)
            std::abort();
    }
    os::Timestamp::Fields f{};
    f.FromInternetTimeFormat(text);
    os::Timestamp::ParseTimeSpan(text);
    if(size >= 3)
    {
        std::vector<char> name(bytes);
        name.push_back('\0');
        if(os::Timestamp::ParseMonthName(name.data()) > 12 ||
           os::Timestamp::ParseWeekdayName(name.data()) > 7)
            std::abort();
    }
    return 0;
}
