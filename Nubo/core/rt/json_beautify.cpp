/*
 * Lays JSON out by recursion, growing the output at the end of the object itself. Beautify sets
 * the indent and line width that _Beautify reads at every depth. An object or array either goes
 * whole to _AppendAsSingleLine or is split by the JSON readers into members or elements, whose
 * values come back to _Beautify one level deeper.
 */
#include "Nubo/core/rt/json_beautify.h"

#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"

namespace rt
{
namespace
{
// Deeper values stay on one line, so that hostile nesting cannot exhaust the stack.
constexpr int MAX_EXPANDED_DEPTH = 256;
} // namespace

void JsonBeautified::Beautify(const String_Ref& text, int indent, int first_width)
{
    _indent = indent;
    _line_width = 80;
    _Beautify(text, true, 0, first_width);
}

void JsonBeautified::_AppendSpaces(int64_t count)
{
    // The old length is taken first because SetLength moves the end.
    uint64_t at = GetLength();
    if(count > 0 && SetLength(at + uint64_t(count)))
        std::memset(Begin() + at, ' ', uint64_t(count));
}

void JsonBeautified::_Beautify(const String_Ref& text, bool no_leading_break, int depth, int width)
{
    String_Ref v = text.TrimSpace();
    if(v.IsEmpty())
        return;
    if(v[0] != '{' && v[0] != '[')
    {
        *this += v;
        return;
    }
    // The source length is compared, inner blanks included, not the length after spacing.
    if(int64_t(v.GetLength()) < width || depth >= MAX_EXPANDED_DEPTH)
    {
        _AppendAsSingleLine(v);
        return;
    }
    int64_t inner = int64_t(_indent) * (depth + 1);
    if(!no_leading_break)
    {
        *this += "\n";
        _AppendSpaces(int64_t(_indent) * depth);
    }
    const char open[2] = {v[0], '\n'};
    *this += String_Ref(open, 2);
    bool wrote = false;
    if(v[0] == '{')
    {
        JsonObject object(v);
        for(JsonKeyValuePair pair; object.GetNextKeyValuePair(pair); wrote = true)
        {
            _AppendSpaces(inner);
            String_Ref key = pair.GetKey();
            if(key.Begin()[-1] == '"')
                key = String_Ref(key.Begin() - 1, key.End() + 1);
            *this += key;
            *this += ": ";
            // With an indent of 4 at depth 0, a quoted key of 6 characters leaves its value 80 - 4
            // - 6 + 3 = 73.
            _Beautify(pair.GetValueRaw(), false, depth + 1,
                      int(_line_width - inner - int64_t(key.GetLength()) + 3));
            *this += ",\n";
        }
    }
    else
    {
        JsonArray array(v);
        for(String_Ref item; array.GetNextObjectRaw(item); wrote = true)
        {
            _AppendSpaces(inner);
            _Beautify(item, true, depth + 1, int(_line_width - inner - 2));
            *this += ",\n";
        }
    }
    if(wrote)
    {
        // The last item's comma and newline are both cut and the newline put back. With no items
        // this must not run, or it would cut the opening bracket.
        SetLength(GetLength() - 2);
        *this += "\n";
    }
    _AppendSpaces(int64_t(_indent) * depth);
    *this += String_Ref(&v.End()[-1], 1);
}

void JsonBeautified::_AppendAsSingleLine(const String_Ref& text)
{
    const char* p = text.Begin();
    const char* end = text.End();
    bool in_string = false;
    while(p < end)
    {
        const char* run = p;
        if(in_string)
        {
            // Up to and including the closing quote.
            while(p < end && !(*p == '"' && p[-1] != '\\'))
                p++;
            // Without a closing quote the rest is copied as it stands, and p at end stops the
            // loop.
            in_string = p == end;
            p += !in_string;
            *this += String_Ref(run, p);
            continue;
        }
        uint8_t c = uint8_t(*p++);
        // Outside strings, blanks, control bytes and non-ASCII bytes are dropped.
        if(c < '!' || c >= 0x80)
            continue;
        *this += String_Ref(run, 1);
        if(c == ',' || c == ':')
            *this += " ";
        else if(c == '"')
            in_string = true;
    }
}
} // namespace rt
