/*
 * Splits a block of header text into name and value views without copying, so the results are
 * valid only as long as the text is. HttpHeaderLines keeps the unread remainder, and
 * FindHeaderValue walks it up to the first match.
 */
#include "Nubo/core/inet/http_header_lines.h"

#include <cstring>

namespace inet
{
namespace
{
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

rt::String_Ref TrimBlanks(const char* begin, const char* end)
{
    while(begin < end && IsBlank(*begin))
        begin++;
    while(end > begin && IsBlank(end[-1]))
        end--;
    return rt::String_Ref(begin, end);
}
} // namespace

bool HttpHeaderLines::Next(HttpHeaderLine& line)
{
    while(_rest.NotEmpty())
    {
        const char* begin = _rest.Begin();
        long long crlf = _rest.FindString("\r\n");
        const char* end = crlf < 0 ? _rest.End() : begin + crlf;
        // Advanced before the colon test, so a skipped line cannot be read again. Text without a
        // final CR LF counts as the last line.
        _rest = crlf < 0 ? rt::String_Ref() : rt::String_Ref(end + 2, _rest.End());
        auto* colon = static_cast<const char*>(std::memchr(begin, ':', size_t(end - begin)));
        if(!colon)
            continue;
        // Only the first colon splits: "Host: a:80" gives "Host" and "a:80".
        line.name = rt::String_Ref(begin, colon);
        line.value = TrimBlanks(colon + 1, end);
        return true;
    }
    return false;
}

rt::String_Ref FindHeaderValue(const rt::String_Ref& lines, const rt::String_Ref& name)
{
    HttpHeaderLines reader(lines);
    for(HttpHeaderLine line; reader.Next(line);)
        if(line.name.CaseInsensitiveEqual(name))
            return line.value;
    return rt::String_Ref();
}
} // namespace inet
