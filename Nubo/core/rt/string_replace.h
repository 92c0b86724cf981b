#pragma once
// rt::String::Replace, one new block per occurrence: meant for short texts with few occurrences.
//
// Threads: it changes the string, so no other thread may read it meanwhile.
// On failure: when a new text cannot get its block the replacing stops there; the string keeps the
// occurrences replaced so far, and the answer counts them.
#include "Nubo/core/rt/string.h"

namespace rt
{
template <typename T> unsigned int String::Replace(const T& pattern, const String_Ref& replacement)
{
    String_Ref needle = _details::_OperandText<String_Ref>(pattern);
    uint64_t n = needle.GetLength();
    if(n == 0)
        return 0;
    constexpr uint64_t FARTHEST = uint64_t(1) << 31; // occurrences beyond are left alone

    String work(*this);
    unsigned int count = 0;
    for(uint64_t at = 0; at < work.GetLength();)
    {
        String_Ref searched(work.Begin(), strnlen(work.Begin(), work.GetLength()));
        long long found = searched.FindString(needle, at);
        if(found < 0 || uint64_t(found) >= FARTHEST)
            break;
        uint64_t i = uint64_t(found);
        uint64_t replaced = work.GetLength() - n + replacement.GetLength();
        work = work.SubStr(0, i) + replacement + work.SubStr(i + n);
        if(work.GetLength() != replaced)
            break; // no block for the new text
        at = i + replacement.GetLength();
        count++;
    }
    *this = static_cast<String&&>(work);
    return count;
}
} // namespace rt
