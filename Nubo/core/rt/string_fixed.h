#pragma once
// rt::StringFixed<N>: text in an inline buffer, no heap block. An append that would not fit is
// dropped whole: a character while the length stays at most N, a text while it stays at most N - 1.
// The text stays NUL-terminated.
//
// Threads: a value with no locks; one thread changes it at a time, and none reads it meanwhile.
// On failure: an append that does not fit answers false and leaves the text as it was.
#include "Nubo/core/rt/string_term.h"

namespace rt
{
template <uint32_t N> class StringFixed
{
    uint32_t _len = 0;
    char _text[N + 1] = {};

public:
    const char* Begin() const { return _text; }
    uint64_t GetLength() const { return _len; }
    bool IsEmpty() const { return _len == 0; }
    operator String_Ref() const { return String_Ref(_text, _len); }

    [[nodiscard]] bool operator+=(char c)
    {
        if(_len + 1 > N)
            return false;
        _text[_len++] = c;
        _text[_len] = '\0';
        return true;
    }

    // Texts, and terms that measure and copy themselves.
    template <typename T>
        requires _details::ViewTerm<T> || _details::ComputedTerm<T>
    [[nodiscard]] bool operator+=(const T& term)
    {
        uint64_t n;
        if constexpr(_details::ViewTerm<T>)
            n = String_Ref(term).GetLength();
        else
            n = term.GetLength();
        if(uint64_t(_len) + n > N - 1)
            return false;
        if constexpr(_details::ViewTerm<T>)
            _details::CopyView(String_Ref(term), _text + _len);
        else
            term.CopyTo(_text + _len);
        _len += uint32_t(n);
        _text[_len] = '\0';
        return true;
    }
    [[nodiscard]] bool operator+=(const char* text) { return *this += String_Ref(text); }
};
} // namespace rt
