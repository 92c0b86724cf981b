#pragma once
// rt::String: an owning, NUL-terminated, growable string whose buffer is one guarded block of
// capacity + 1 bytes. It is laid out as a view followed by the capacity and is used wherever a
// view is expected.
#include "Nubo/core/rt/string_ref.h"

namespace rt
{
class String : public String_Ref
{
    uint64_t _cap = 0;

public:
    String() = default;
    String(const char* begin, const char* end) { *this = String_Ref(begin, end); }
    String(const String_Ref& text) { *this = text; }
    String(const char* text) { *this = String_Ref(text); }
    String(const String& other) : String_Ref() { *this = String_Ref(other); }
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String_Ref& text);
    String& operator=(const char* text) { return *this = String_Ref(text); }
    String& operator=(const String& other) { return *this = String_Ref(other); }
    String& operator=(String&& other) noexcept;

    using String_Ref::Begin;
    char* Begin() { return const_cast<char*>(_p); }
    uint64_t GetCapacity() const { return _cap; }

    // Sets the length, growing the buffer when needed; writes no NUL (callers fill the text).
    bool _ChangeLength(uint64_t len);
    // Sets the length and writes the NUL at it.
    bool SetLength(uint64_t len);
    // Ends a list written with a separator after every item: a trailing ',', '.' or ';' becomes
    // c (true), otherwise c is appended (false).
    bool EndClosure(char c);

    // As for a view, and the NUL follows the resolved text.
    String_Ref ResolveRelativePath()
    {
        String_Ref resolved = String_Ref::ResolveRelativePath();
        if(_p)
            Begin()[_len] = '\0';
        return resolved;
    }
};
} // namespace rt
