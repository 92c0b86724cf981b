/*
 * Counts the output length first, then fills the string in a second pass, so both passes must
 * judge a byte by the same IsKept.
 */
#include "Nubo/core/inet/url_encoding.h"

namespace inet
{
namespace
{
bool IsKept(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
} // namespace

UrlEncoding::UrlEncoding(const rt::String_Ref& text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    uint64_t length = 0;
    for(uint64_t i = 0; i < text.GetLength(); i++)
        length += IsKept(text[i]) ? 1 : 3;
    if(!SetLength(length))
        return;
    char* out = Begin();
    for(uint64_t i = 0; i < text.GetLength(); i++)
    {
        // Unsigned, so that 0xE9 splits into 14 and 9 and gives %E9.
        uint8_t c = uint8_t(text[i]);
        if(IsKept(char(c)))
            *out++ = char(c);
        else
        {
            *out++ = '%';
            *out++ = HEX[c >> 4];
            *out++ = HEX[c & 15];
        }
    }
}
} // namespace inet
