/*
 * Escapes text for JSON in two ways. The constructor sizes its buffer for the worst case, lets
 * _json_escape fill it and then cuts it to the length written, while Concat appends to the
 * caller's string and escapes fewer bytes. Both use ShortEscape first and the control character
 * table for the rest.
 */
#include "Nubo/core/rt/json_escape.h"

#include <cstring>

namespace rt
{
namespace
{
// The two-character escapes shared by both escapings; 0 where there is none.
char ShortEscape(uint8_t c)
{
    switch(c)
    {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// Other control bytes without a short escape, such as 0x01, pass through raw.
bool NeedsKeyEscape(uint8_t c) { return ShortEscape(c) || c == 0x0B; }
} // namespace

JsonEscapeString::JsonEscapeString(const String_Ref& text, bool quoted)
{
    uint64_t n = text.GetLength();
    // A byte grows to at most six characters, and two more leave room for the quotes: 3 bytes
    // reserve 20.
    if(!SetLength(6 * n + 2))
        return;
    char* o = Begin();
    if(quoted)
        *o++ = '"';
    o += _details::_json_escape(o, text.Begin(), n);
    if(quoted)
        *o++ = '"';
    SetLength(uint64_t(o - Begin()));
}

void JsonEscapeString::Concat(const String_Ref& text, String& out)
{
    const char* p = text.Begin();
    const char* end = text.End();
    while(p < end)
    {
        const char* run = p;
        while(p < end && !NeedsKeyEscape(uint8_t(*p)))
            p++;
        out += String_Ref(run, p);
        if(p == end)
            break;
        uint8_t c = uint8_t(*p++);
        if(c == 0x0B)
            out += String_Ref(_details::JsonControlCharacterEscape.text[c], 6);
        else
        {
            const char escape[2] = {'\\', ShortEscape(c)};
            out += String_Ref(escape, 2);
        }
    }
}

namespace _details
{
uint64_t _json_escape(char* out, const char* text, uint64_t len)
{
    char* o = out;
    uint64_t i = 0;
    for(uint64_t word; i < len; i++)
    {
        // Runs of eight bytes that need nothing go over as they are.
        while(i + 8 <= len && (std::memcpy(&word, text + i, 8), !_json_word_needs_escape(word)))
            std::memcpy(o, &word, 8), o += 8, i += 8;
        // The run above may end exactly at len, where text[i] would be past the text.
        if(i == len)
            break;
        // Unsigned, so that bytes from 0x80 on are not taken for control bytes below.
        uint8_t c = uint8_t(text[i]);
        if(char e = ShortEscape(c))
            o[0] = '\\', o[1] = e, o += 2;
        else if(c < 0x20)
            std::memcpy(o, JsonControlCharacterEscape.text[c], 6), o += 6;
        else
            *o++ = char(c);
    }
    return uint64_t(o - out);
}

bool _json_verify_escaped(const char* text, uint64_t len)
{
    if(len == 0)
        return true;
    if(text[0] == '"' || uint8_t(text[0]) < 0x20)
        return false;
    for(uint64_t i = 1; i < len; i++)
        if(text[i] == '"' && text[i - 1] != '\\')
            return false;
    return true;
}
} // namespace _details
} // namespace rt
