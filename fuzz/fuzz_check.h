#pragma once
// What the fuzz entry points share: the input as a view, and a check that stops at once.
#include "Nubo/core/rt/string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz
{
inline rt::String_Ref Text(const uint8_t* data, size_t size)
{
    return rt::String_Ref(reinterpret_cast<const char*>(data), size);
}

inline void Check(bool holds)
{
    if(!holds)
        std::abort();
}

// The text up to the first line end, taken off the rest (the whole rest when there is none).
inline rt::String_Ref NextLine(rt::String_Ref& rest)
{
    for(uint64_t i = 0; i < rest.GetLength(); i++)
        if(rest[i] == '\n')
        {
            rt::String_Ref line = rest.SubStr(0, i);
            rest = rest.SubStr(i + 1);
            return line;
        }
    rt::String_Ref line = rest;
    rest = {};
    return line;
}

// A view lies inside the text (or is the null view).
inline void CheckInside(const rt::String_Ref& part, const rt::String_Ref& text)
{
    Check(!part.Begin() || (part.Begin() >= text.Begin() && part.End() <= text.End()));
}
} // namespace fuzz
