#pragma once
// Splitting text into fields between separator bytes, and taking a URL apart. Fields are views
// into the text; nothing is copied or allocated.
//
// Threads: they only read the text, so any number of threads may use them at once while none
// changes it.
// On failure: none; a missing field or URL part is the null view.
#include "Nubo/core/rt/character_set.h"

#include <cstdint>
#include <cstring>

namespace rt
{
namespace _details
{
// Walks the fields of a split one at a time. Outside a quote, either quote character opens one
// (NUL quote characters never do); inside, the opening character closes it unless a backslash
// stands before it; separators inside quotes belong to the field. With MERGE, a run of separators
// after a field counts as one.
template <bool MERGE, char Q1, char Q2, typename REF> class SplitCursor
{
    const char* _at;
    const char* _end;
    bool _done;

public:
    SplitCursor(const char* text, uint64_t length) : _at(text), _end(text + length), _done(length == 0) {}

    // The next field with enclosing quotes stripped; false once the text is exhausted.
    [[nodiscard]] bool Next(const CharacterSet& separators, REF& field)
    {
        if(_done)
            return false;
        const char* stop = _FieldEnd(separators);
        field = _StripQuotes(_at, stop);
        if(stop == _end)
        {
            _done = true;
            return true;
        }
        _at = stop + 1;
        if constexpr(MERGE)
            while(_at < _end && separators.Has(*_at))
                _at++;
        return true;
    }

private:
    static constexpr bool QUOTED = Q1 != 0 || Q2 != 0;
    static bool _IsQuote(char c) { return c == Q1 || c == Q2; }

    const char* _FieldEnd(const CharacterSet& separators) const
    {
        char open = 0;
        for(const char* p = _at; p < _end; p++)
        {
            if(open)
            {
                if(*p == open && p[-1] != '\\')
                    open = 0;
            }
            else if(QUOTED && _IsQuote(*p))
                open = *p;
            else if(separators.Has(*p))
                return p;
        }
        return _end;
    }

    static REF _StripQuotes(const char* begin, const char* end)
    {
        if(end - begin >= 2 && *begin == end[-1] && _IsQuote(*begin))
            return REF(begin + 1, uint64_t(end - begin - 2));
        return REF(begin, uint64_t(end - begin));
    }
};

template <typename SELF, typename REF> class StringSplitOps
{
    const SELF& Self() const { return static_cast<const SELF&>(*this); }
    const char* P() const { return Self()._p; }
    uint64_t Len() const { return Self()._len; }

public:
    // Fills up to n slots from slot 0 and sets the slots after the last field to the null view.
    // An empty text, or n = 0, writes no slot and returns 0; the text after the n-th field is
    // dropped.
    template <bool MERGE, char Q1, char Q2, typename SLOT = REF>
    unsigned int Split(SLOT* slots, unsigned int n, const CharacterSet& separators) const
    {
        if(n == 0 || Len() == 0)
            return 0;
        SplitCursor<MERGE, Q1, Q2, REF> cursor(P(), Len());
        unsigned int count = 0;
        while(count < n && cursor.Next(separators, slots[count]))
            count++;
        for(unsigned int i = count; i < n; i++)
            slots[i] = SLOT();
        return count;
    }

    // protocol://host/path; a missing part is the null view, a host without a path has the path
    // "/".
    void SplitURL(REF& protocol, REF& host, REF& path) const
    {
        const char* colon = Len() ? static_cast<const char*>(std::memchr(P(), ':', Len())) : nullptr;
        if(!colon)
        {
            protocol = host = REF();
            path = REF(P(), Len());
            return;
        }
        uint64_t i = uint64_t(colon - P());
        protocol = REF(P(), i);
        if(i + 4 <= Len() && colon[1] == '/' && colon[2] == '/')
        {
            const char* begin = colon + 3;
            const char* slash = static_cast<const char*>(std::memchr(begin, '/', Len() - (i + 3)));
            host = REF(begin, slash ? slash : P() + Len());
            path = slash ? REF(slash, P() + Len()) : REF("/");
            return;
        }
        host = REF();
        path = REF(colon + 1, Len() - i - 1);
    }

    // As above, then the query after the first '?' of the path (the null view when absent or
    // empty) is cut off the path.
    void SplitURL(REF& protocol, REF& host, REF& path, REF& query) const
    {
        SplitURL(protocol, host, path);
        query = REF();
        const char* mark = path.GetLength()
                               ? static_cast<const char*>(std::memchr(path.Begin(), '?', path.GetLength()))
                               : nullptr;
        if(!mark)
            return;
        if(mark + 1 < path.End())
            query = REF(mark + 1, path.End());
        path = REF(path.Begin(), mark);
    }
};
} // namespace _details
} // namespace rt
