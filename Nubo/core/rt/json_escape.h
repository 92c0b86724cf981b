#pragma once
// Escaping for JSON text. Value escaping (JsonEscapeString) makes any text safe between double
// quotes; key escaping (Concat) only escapes what can break a key written by the system itself.
// JsonEscaped is the same value escaping done by the builder as it writes (json_builder.h), with
// no block of its own in between.
#include <cstring>
#include <initializer_list>

#include "Nubo/core/rt/string.h"

namespace rt
{
class JsonEscapeString : public String
{
public:
    explicit JsonEscapeString(const String_Ref& text, bool quoted = false);
    // Appends the text with key escaping to out.
    static void Concat(const String_Ref& text, String& out);
};

// A text given to the builder as a string value to be escaped on the way: `(name = JsonEscaped(t))`
// writes what `(name = JsonEscapeString(t))` writes. It refers to the text, which must outlive the
// term.
class JsonEscaped
{
public:
    String_Ref _text;
    explicit JsonEscaped(const String_Ref& text) : _text(text) {}
};

namespace _details
{
// "\u00XX" for each control byte, upper-case digits.
struct JsonControlCharacterEscapeTable
{
    char text[32][7];
    constexpr JsonControlCharacterEscapeTable() : text()
    {
        constexpr char hex[] = "0123456789ABCDEF";
        for(int c = 0; c < 32; c++)
        {
            const char escape[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
            for(int i = 0; i < 7; i++)
                text[c][i] = escape[i];
        }
    }
};
inline constexpr JsonControlCharacterEscapeTable JsonControlCharacterEscape;

// True when the text could stand between quotes as it is.
bool _json_verify_escaped(const char* text, uint64_t len);

// Non-zero when one of the eight bytes of the word is a control byte, '"' or '\\'.
inline uint64_t _json_word_needs_escape(uint64_t word)
{
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    uint64_t quote = word ^ (ONES * '"'), backslash = word ^ (ONES * '\\');
    // A byte below 0x20 of word, or a zero byte of quote or backslash, sets its high bit here.
    return (((word - ONES * 0x20) & ~word) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) &
           HIGH;
}
// The extra characters that value escaping adds for each byte: 1 for a two-character escape, 5 for
// a \u00XX one, 0 when the byte stays as it is.
struct JsonEscapeExtraTable
{
    uint8_t extra[256];
    constexpr JsonEscapeExtraTable() : extra()
    {
        for(int c = 0; c < 0x20; c++)
            extra[c] = 5;
        for(int c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
            extra[c] = 1;
    }
};
inline constexpr JsonEscapeExtraTable JsonEscapeExtra;
// The length of the value escaping of the text.
inline uint64_t _json_escaped_length(const char* text, uint64_t len)
{
    uint64_t n = len, i = 0;
    for(uint64_t word; i + 8 <= len; i += 8)
        if(std::memcpy(&word, text + i, 8), _json_word_needs_escape(word))
            for(int k = 0; k < 8; k++)
                n += JsonEscapeExtra.extra[uint8_t(text[i + k])];
    for(; i < len; i++)
        n += JsonEscapeExtra.extra[uint8_t(text[i])];
    return n;
}
// Writes the value escaping of the text, no quotes and no NUL; answers its length.
uint64_t _json_escape(char* out, const char* text, uint64_t len);
} // namespace _details
} // namespace rt
