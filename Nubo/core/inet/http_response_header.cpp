/*
 * Turns the raw text of a response header into a status, a list of fields and a set of derived
 * values. ParseHeader copies the text, reads the status line, has the rest cut into fields and
 * then derives values by looking names up in the finished list, so the fields must be complete
 * before _DeriveValues runs. Field names and the charset are lower-cased inside the copy itself,
 * and later lookups see those changed bytes. The parsing stops early when the status line is
 * unusable, and a status of -1 then makes GetHeaderField refuse.
 */
#include "Nubo/core/inet/http_response_header.h"

#include <cstring>

namespace inet
{
namespace
{
// Folds ASCII letters alone, so the result does not depend on the locale and bytes of 128 and
// above pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

void LowerInPlace(const rt::String_Ref& text)
{
    // Writing through the view is allowed because the callers pass pieces of header_text, which
    // this object owns. A view of a string literal must not come here.
    char* p = const_cast<char*>(text.Begin());
    for(uint64_t i = 0; i < text.GetLength(); i++)
        p[i] = Lower(p[i]);
}

rt::String_Ref SkipLeadingSpace(const rt::String_Ref& text)
{
    const char* b = text.Begin();
    const char* e = text.End();
    // The unsigned comparison drops blanks, tabs and other control characters but keeps bytes of
    // 128 and above.
    while(b < e && uint8_t(*b) <= 32)
        b++;
    return rt::String_Ref(b, uint64_t(e - b));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first run of decimal digits; false when there is none or it passes max.
bool FirstNumber(const rt::String_Ref& text, uint64_t max, uint64_t& value)
{
    const char* p = text.Begin();
    const char* e = text.End();
    while(p < e && !IsDigit(*p))
        p++;
    if(p == e)
        return false;
    value = 0;
    for(; p < e && IsDigit(*p); p++)
    {
        value = value * 10 + uint64_t(*p - '0');
        // Testing after each digit keeps value at or below max before the next multiplication, so
        // the limits used here cannot overflow 64 bits. On this exit value already holds the
        // number that was too large, so callers read it only after true.
        if(value > max)
            return false;
    }
    return true;
}

// A number that must stand at the start of text.
uint32_t LeadingNumber32(const rt::String_Ref& text)
{
    uint64_t value = 0;
    // The largest number accepted is 4294967294, because 4294967295 is NO_RANGE itself. Text that
    // starts with something else, such as "*", also gives NO_RANGE.
    if(text.IsEmpty() || !IsDigit(text[0]) || !FirstNumber(text, HttpResponseHeader::NO_RANGE - 1, value))
        return HttpResponseHeader::NO_RANGE;
    return uint32_t(value);
}

// A decimal integer after optional white space and sign, as scanf's %d reads one, held to the
// 32-bit range; p moves past it. The text is NUL-terminated.
bool ReadInt(const char*& p, int32_t& value)
{
    while(*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = *p == '-';
    if(*p == '-' || *p == '+')
        p++;
    if(!IsDigit(*p))
        return false;
    int64_t v = 0;
    // Digits past the limit are still consumed but no longer added. So v cannot overflow, and p
    // ends behind the whole number.
    for(; IsDigit(*p); p++)
        if(v <= INT32_MAX)
            v = v * 10 + (*p - '0');
    v = v > INT32_MAX ? INT32_MAX : v;
    value = int32_t(negative ? -v : v);
    return true;
}

const char* Find(const rt::String_Ref& text, char c)
{
    // memchr is not called for an empty text, whose pointer may be null.
    return text.GetLength() ? static_cast<const char*>(std::memchr(text.Begin(), c, text.GetLength()))
                            : nullptr;
}

// The text up to the first c, or all of it.
rt::String_Ref UpTo(const rt::String_Ref& text, char c)
{
    const char* at = Find(text, c);
    return at ? rt::String_Ref(text.Begin(), at) : text;
}
} // namespace

void HttpResponseHeader::ParseHeader(const rt::String_Ref& text)
{
    // text must not be a view into this object's own header_text, which Clear replaces before the
    // copy is made.
    Clear();
    header_text = text;
    if(header_text.IsEmpty())
        return;
    int32_t major = 0, minor = 0, code = 0;
    const char* p = header_text.Begin();
    // The tests run left to right and move p as they go: "HTTP/1.1 200 OK" gives 1, steps over the
    // dot, then gives 1 and 200. "HTTP/2 200" stops at the missing dot.
    if(std::strncmp(p, "HTTP/", 5) != 0 || !ReadInt(p += 5, major) || *p++ != '.' || !ReadInt(p, minor) ||
       !ReadInt(p, code))
        return;
    // Stored only once all three numbers are read, so a broken status line leaves the defaults set
    // by Clear.
    status = code;
    major_version = major;
    minor_version = minor;
    const char* line_end = Find(header_text, '\n');
    if(!line_end)
        return;
    // Find returns a pointer to const, so the same offset is taken from the writable buffer for
    // the lower-casing to come.
    char* rest = header_text.Begin() + (line_end + 1 - header_text.Begin());
    _ParseFields(rest, uint64_t(header_text.End() - rest));
    _DeriveValues();
}

void HttpResponseHeader::_ParseFields(char* text, uint64_t length)
{
    rt::String_Ref lines(text, length);
    while(lines.NotEmpty())
    {
        rt::String_Ref line = UpTo(lines, '\n');
        // Steps over the line feed only if there is one. A last line without it leaves lines empty
        // and ends the loop.
        lines = rt::String_Ref(line.End() + (line.End() < lines.End()), lines.End());
        if(line.Last() == '\r')
            line = rt::String_Ref(line.Begin(), line.GetLength() - 1);
        const char* colon = Find(line, ':');
        if(!colon)
            continue;
        rt::String_Ref name(line.Begin(), colon);
        LowerInPlace(name);
        fields.push_back({name, SkipLeadingSpace(rt::String_Ref(colon + 1, line.End()))});
    }
}

void HttpResponseHeader::_DeriveValues()
{
    rt::String_Ref value;
    // One letter decides: "close" and "Close" give false, "keep-alive" gives true. Without the
    // field the default false stays.
    if(GetHeaderField(value, "connection"))
        keep_alive = value.IsEmpty() || Lower(value[0]) != 'c';
    if(GetHeaderField(value, "transfer-encoding"))
        chunked = value.NotEmpty() && Lower(value[0]) == 'c';
    uint64_t length = 0;
    // The limit keeps the cast to int64_t exact; a larger number leaves content_length at -1.
    if(GetHeaderField(value, "content-length") && FirstNumber(value, INT64_MAX / 10, length))
        content_length = int64_t(length);
    if(GetHeaderField(value, "content-range"))
        _ParseContentRange(value);
    if(IsSuccess() && GetHeaderField(value, "content-disposition"))
        _ParseDisposition(value);
    if(GetHeaderField(value, "content-type"))
        _ParseContentType(value);
    if(IsRedirect() && GetHeaderField(value, "location"))
    {
        const char* e = value.Begin();
        // The target ends at the first blank or control character, so trailing white space is not
        // part of it.
        while(e < value.End() && uint8_t(*e) > 32)
            e++;
        location = rt::String_Ref(value.Begin(), e);
    }
}

void HttpResponseHeader::_ParseContentRange(const rt::String_Ref& value)
{
    if(!value.StartsWith("bytes "))
        return;
    rt::String_Ref text = UpTo(rt::String_Ref(value.Begin() + 6, value.End()), '\r');
    const char* slash = Find(text, '/');
    rt::String_Ref range = slash ? rt::String_Ref(text.Begin(), slash) : text;
    range_start = LeadingNumber32(UpTo(range, '-'));
    if(slash)
        range_total = LeadingNumber32(rt::String_Ref(slash + 1, text.End()));
}

// The name after "filename=" to the next ';' or the end, without enclosing double quotes.
void HttpResponseHeader::_ParseDisposition(const rt::String_Ref& value)
{
    long long at = value.FindString("filename=", 1);
    if(at < 0)
        return;
    rt::String_Ref name = UpTo(rt::String_Ref(value.Begin() + at + 9, value.End()), ';');
    // The minimum of two characters keeps a lone quote from serving as both ends. A name of just
    // two quotes becomes empty and leaves attachment unset.
    if(name.GetLength() >= 2 && name[0] == '"' && name.Last() == '"')
        name = rt::String_Ref(name.Begin() + 1, name.GetLength() - 2);
    if(name.NotEmpty())
        attachment = name;
}

void HttpResponseHeader::_ParseContentType(const rt::String_Ref& value)
{
    rt::String_Ref parts[4];
    // There is room for the media type and three parameters. "text/html; charset=UTF-8" gives type
    // "text", subtype "html" and charset "utf-8".
    unsigned n = value.Split<false, 0, 0>(parts, 4, rt::CharacterSet(";"));
    if(n == 0)
        return;
    media_type = parts[0].TrimSpace();
    const char* slash = Find(media_type, '/');
    type = slash ? rt::String_Ref(media_type.Begin(), slash) : media_type;
    if(slash)
        subtype = rt::String_Ref(slash + 1, media_type.End());
    for(unsigned i = 1; i < n; i++)
    {
        rt::String_Ref part = parts[i].TrimSpace();
        if(!part.StartsWith("charset="))
            continue;
        charset = rt::String_Ref(part.Begin() + 8, part.End());
        LowerInPlace(charset);
        break;
    }
}

bool HttpResponseHeader::GetHeaderField(rt::String_Ref& value, const rt::String_Ref& name) const
{
    if(status == -1)
        return false;
    // The first field of that name wins when it occurs more than once. value is left alone on
    // false, so callers must test the result before using it.
    for(const HttpHeaderField& f : fields)
        if(f.name.CaseInsensitiveEqual(name))
        {
            value = f.value;
            return true;
        }
    return false;
}
} // namespace inet
