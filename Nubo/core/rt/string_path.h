#pragma once
// Normalising the dot segments of a slash-separated path in place.
//
// Threads: it rewrites the text, so no other thread may use it meanwhile.
// On failure: a path too deep for the stack whose segment list cannot get a block is handed back
// as it was, unless the calling thread has turned memory exceptions on, which makes it throw
// std::bad_alloc instead.
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/string_split.h"

#include <cstdint>
#include <cstring>

namespace rt
{
namespace _details
{
template <typename SELF, typename REF> class StringPathOps
{
    SELF& Self() { return static_cast<SELF&>(*this); }

    // Most paths keep their segment list on the stack; deeper ones take a block for it.
    static constexpr uint64_t INLINE_SEGMENTS = 256;
    using Cursor = SplitCursor<true, '"', '\'', REF>;

public:
    // Segments are split like Split<true, '"', '\''> on '/': "." is dropped, ".." removes the
    // segment before it, doubled slashes collapse and a trailing slash stays. The root of an
    // absolute path is never removed. The kept segments are written back from the start of the
    // text, which gets the new length; no NUL is written.
    REF ResolveRelativePath()
    {
        char* text = const_cast<char*>(Self()._p);
        uint64_t length = Self()._len;
        static constexpr CharacterSet SLASH("/");

        uint64_t segments = 0;
        REF field;
        for(Cursor count(text, length); count.Next(SLASH, field);)
            segments++;
        uint64_t inline_ends[INLINE_SEGMENTS];
        uint64_t* ends = inline_ends; // where each kept segment ends in the rewritten text
        if(segments > INLINE_SEGMENTS)
        {
            ends = static_cast<uint64_t*>(Malloc32AL(segments * sizeof(uint64_t)));
            if(!ends)
                return REF(text, length);
        }

        const bool rooted = length && text[0] == '/';
        uint64_t kept = 0;
        for(Cursor cursor(text, length); cursor.Next(SLASH, field);)
        {
            if(field == ".")
                continue;
            if(field == "..")
            {
                if(kept > (rooted ? 1u : 0u))
                    kept--;
                continue;
            }
            // The rewritten text never runs ahead of the segments still to be read.
            uint64_t at = kept ? ends[kept - 1] + 1 : 0;
            if(kept)
                text[at - 1] = '/';
            if(text + at != field.Begin())
                std::memmove(text + at, field.Begin(), field.GetLength());
            ends[kept++] = at + field.GetLength();
        }
        // A root left alone is the path "/", whose slash still stands at the start.
        uint64_t resolved = rooted && kept == 1 ? 1 : (kept ? ends[kept - 1] : 0);
        if(ends != inline_ends)
            Free32AL(ends);
        Self()._len = resolved;
        return REF(text, resolved);
    }
};
} // namespace _details
} // namespace rt
