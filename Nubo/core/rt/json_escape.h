#pragma once
// Escaping for JSON text. Value escaping (JsonEscapeString) makes any text safe between double
// quotes; key escaping (Concat) only escapes what can break a key written by the system itself.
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
} // namespace _details
} // namespace rt
