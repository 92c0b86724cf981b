#pragma once
// rt::String: an owning, NUL-terminated, growable string whose buffer is one guarded block of
// capacity + 1 bytes. It is laid out as a view followed by the capacity and is used wherever a
// view is expected. Any term (see string_term.h) is assigned or appended in one pass: measured once,
// written straight into the buffer, with at most one new block.
//
//     rt::String s = rt::String_Ref("id-") + 42;   // one block, "id-42"
//     s += ", done";                                // grows to twice its capacity when needed
//
// Threads: a string may be read from many threads at once, but changed only while no other thread
// reads it. A view into it may not outlive its next change.
// On failure: an assignment or append that cannot get its block leaves the string as it was
// (SetLength and _ChangeLength answer false), unless the calling thread has turned memory exceptions
// on, which makes it throw std::bad_alloc instead.
#include "Nubo/core/rt/string_expr.h"
#include "Nubo/core/rt/string_ref.h"
#include "Nubo/core/rt/string_term.h"

namespace rt
{
class String;

namespace _details
{
// Terms taken by the term assignment: views and C texts have the view assignment instead.
template <typename T>
concept AssignedTerm = Term<T> && !std::same_as<T, String_Ref> && !std::same_as<T, String> &&
                       !std::is_convertible_v<const T&, const char*>;
} // namespace _details

class String : public String_Ref
{
    uint64_t _cap = 0;

    // A block for capacity bytes of text and the NUL; null (or std::bad_alloc with the thread's
    // switch on) when the heap or the guarded block cannot give it.
    static char* _NewBlock(uint64_t capacity);
    // Installs a filled block of the given capacity, releasing the old buffer.
    void _Replace(char* block, uint64_t capacity);
    void _Empty();

    // Replaces the text by n bytes that write(destination) copies, always into a new block of
    // exactly n bytes, so that the value may view the old text.
    template <typename W> void _Assign(uint64_t n, W&& write)
    {
        if(!n)
            return _Empty();
        char* block = _NewBlock(n);
        if(!block)
            return;
        write(block);
        _Replace(block, n);
        _len = n;
        block[n] = '\0';
    }

    // Adds n bytes that write(destination) copies behind the text, growing to the larger of twice
    // the capacity and the length needed; the old buffer is released only after the copy.
    template <typename W> void _Append(uint64_t n, W&& write)
    {
        if(!n)
            return;
        uint64_t needed = n > _details::GUARDED_BLOCK_MAX ? UINT64_MAX : _len + n;
        if(needed <= _cap)
            write(Begin() + _len);
        else
        {
            uint64_t cap = needed > 2 * _cap ? needed : 2 * _cap;
            char* block = _NewBlock(cap);
            if(!block)
                return;
            if(_len)
                std::memcpy(block, _p, _len);
            write(block + _len);
            _Replace(block, cap);
        }
        _len = needed;
        Begin()[needed] = '\0';
    }

    template <typename T> void _AssignTerm(const T& term)
    {
        if constexpr(_details::ViewTerm<T>)
        {
            String_Ref v(term);
            _Assign(v.GetLength(), [&v](char* out) { _details::CopyView(v, out); });
        }
        else
            _Assign(_details::TermLength(term), [&term](char* out) { _details::TermCopy(term, out); });
    }

public:
    String() = default;
    String(const char* begin, const char* end) { *this = String_Ref(begin, end); }
    String(const String_Ref& text) { *this = text; }
    String(const char* text) { *this = String_Ref(text); }
    String(const String& other) : String_Ref() { *this = String_Ref(other); }
    template <typename T>
        requires _details::AssignedTerm<T>
    String(const T& term)
    {
        _AssignTerm(term);
    }
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String_Ref& text);
    String& operator=(const char* text) { return *this = String_Ref(text); }
    String& operator=(const String& other) { return *this = String_Ref(other); }
    String& operator=(String&& other) noexcept;

    // The term assignment: a new block of exactly the value's length for any non-empty value.
    template <typename T>
        requires _details::AssignedTerm<T>
    const String& operator=(const T& term)
    {
        _AssignTerm(term);
        return *this;
    }

    template <typename T>
        requires _details::Term<T> && (!std::is_convertible_v<const T&, const char*>)
    const String& operator+=(const T& term)
    {
        if constexpr(_details::ViewTerm<T>)
        {
            String_Ref v(term);
            _Append(v.GetLength(), [&v](char* out) { _details::CopyView(v, out); });
        }
        else
            _Append(_details::TermLength(term), [&term](char* out) { _details::TermCopy(term, out); });
        return *this;
    }
    const String& operator+=(const char* text) { return *this += String_Ref(text); }

    using String_Ref::Begin;
    char* Begin() { return const_cast<char*>(_p); }
    uint64_t GetCapacity() const { return _cap; }

    // Sets the length, growing the buffer when needed; writes no NUL (callers fill the text).
    [[nodiscard]] bool _ChangeLength(uint64_t len);
    // Sets the length and writes the NUL at it. Only growing can fail, so a caller that shortens
    // the string may leave the answer unread.
    bool SetLength(uint64_t len);
    // Ends a list written with a separator after every item: a trailing ',', '.' or ';' becomes
    // c (true), otherwise c is appended (false).
    bool EndClosure(char c);

    // Replaces every occurrence of pattern (a literal, a C text or a string) by replacement and
    // answers how many. Text after an embedded NUL is not searched, nor is inserted text. A
    // non-empty pattern always gives the string a new buffer.
    template <typename T> unsigned int Replace(const T& pattern, const String_Ref& replacement);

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

#include "Nubo/core/rt/string_replace.h"
