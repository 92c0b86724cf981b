#pragma once
// Line and token readers of rt::String_Base. The caller keeps one view holding the previous line
// or token; each call scans on from its end, or from the start of the text when that end lies
// outside the text (the null view starts a loop).
//
// Threads: the readers only read the text; each caller keeps its own view, so any number of threads
// may read one text at once while none changes it.
// On failure: once the text is exhausted a reader answers false and leaves the view as it was.
#include "Nubo/core/rt/character_set.h"

#include <cstdint>

namespace rt
{
namespace _details
{
template <typename SELF, typename REF> class StringReaderOps
{
    const SELF& Self() const { return static_cast<const SELF&>(*this); }
    const char* P() const { return Self()._p; }
    const char* E() const { return Self()._p + Self()._len; }

    const char* _ScanStart(const REF& cursor) const
    {
        uintptr_t at = uintptr_t(cursor.End());
        return at < uintptr_t(P()) || at > uintptr_t(E()) ? P() : cursor.End();
    }
    static bool _IsLineEnd(char c) { return c == '\r' || c == '\n'; }

public:
    // Lines end at CR LF, a lone CR or a lone LF. Without skip, one line end is passed over per
    // call, so an empty line between two line ends is a zero-length line.
    [[nodiscard]] bool GetNextLine(REF& line, bool skip_empty_lines) const
    {
        const char* at = _ScanStart(line);
        const char* end = E();
        if(skip_empty_lines)
            while(at < end && _IsLineEnd(*at))
                at++;
        else if(at < end && *at == '\r')
            at += at + 1 < end && at[1] == '\n' ? 2 : 1;
        else if(at < end && *at == '\n')
            at++;
        if(at >= end)
            return false;
        const char* stop = at;
        while(stop < end && !_IsLineEnd(*stop))
            stop++;
        line = REF(at, stop);
        return true;
    }

    // One logical line: physical lines are joined, line ends included, while the count of quote
    // characters read so far is odd. Quotes are counted, not interpreted.
    [[nodiscard]] bool GetNextLineWithQuote(REF& line, bool skip_empty_lines, char quote) const
    {
        REF work = line;
        if(!GetNextLine(work, skip_empty_lines))
            return false;
        const char* first = work.Begin();
        uint64_t quotes = _Count(work, quote);
        while(quotes % 2 && GetNextLine(work, skip_empty_lines))
            quotes += _Count(work, quote);
        line = REF(first, work.End());
        return true;
    }

    // The next run of bytes outside the set; runs of separators never give empty tokens.
    [[nodiscard]] bool GetNextToken(REF& token, const CharacterSet& separators) const
    {
        const char* at = _ScanStart(token);
        const char* end = E();
        while(at < end && separators.Has(*at))
            at++;
        if(at >= end)
            return false;
        const char* stop = at;
        while(stop < end && !separators.Has(*stop))
            stop++;
        token = REF(at, stop);
        return true;
    }

private:
    static uint64_t _Count(const REF& text, char c)
    {
        uint64_t n = 0;
        for(uint64_t i = 0; i < text.GetLength(); i++)
            n += text.Begin()[i] == c;
        return n;
    }
};
} // namespace _details
} // namespace rt
