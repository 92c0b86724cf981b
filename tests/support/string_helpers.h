#pragma once
// Text of the framework's strings as std::string, and string states the string tests start from.
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/string.h"

#include <string>

namespace testing_support
{
// The null view reads as empty.
inline std::string Text(const rt::String_Ref& s)
{
    return std::string(s.Begin() ? s.Begin() : "", s.GetLength());
}

// A string holding text in a buffer grown to at least the capacity first.
inline rt::String Holding(const char* text, uint64_t capacity)
{
    rt::String s;
    s.SetLength(capacity);
    s = text;
    return s;
}

// Turns the memory-exception switch on for one scope of the calling thread.
struct MemoryExceptions
{
    MemoryExceptions() { rt::EnableMemoryExceptionInThread(true); }
    ~MemoryExceptions() { rt::EnableMemoryExceptionInThread(false); }
    MemoryExceptions(const MemoryExceptions&) = delete;
    MemoryExceptions& operator=(const MemoryExceptions&) = delete;
};
} // namespace testing_support
