#include "Nubo/core/inet/tiny_httpd_response.h"

#include "Nubo/core/inet/http_header_lines.h"
#include "Nubo/core/inet/http_silence.h"
#include "Nubo/core/os/codec/hex_digit.h"

#include <cstring>

namespace inet
{
namespace
{
constexpr uint32_t LEAST_ROOM = 1024;

bool IsDigits(const rt::String_Ref& text)
{
    for(const char* p = text.Begin(); p < text.End(); p++)
        if(*p < '0' || *p > '9')
            return false;
    return text.NotEmpty();
}

// A Content-Length value: digits, saturated just above the limit (no count of digits brings it
// back under); a minus sign before them is a length below 0; anything else is no length at all.
int ReadContentLength(const rt::String_Ref& value, uint32_t& length)
{
    using Parser = TinyHttpd::_Response;
    bool negative = value.GetLength() > 1 && value[0] == '-';
    rt::String_Ref digits = negative ? value.SubStr(1) : value;
    if(!IsDigits(digits))
        return Parser::BAD_FRAMING;
    if(negative)
        return Parser::BAD_LENGTH;
    uint64_t number = 0;
    for(const char* p = digits.Begin(); p < digits.End() && number <= TinyHttpd::REQUEST_PART_MAX; p++)
        number = number * 10 + uint64_t(*p - '0');
    if(number > TinyHttpd::REQUEST_PART_MAX)
        return Parser::BAD_LENGTH;
    length = uint32_t(number);
    return Parser::COMPLETE;
}

const char* FindBytes(const char* from, const char* end, const char* pattern, size_t n)
{
    if(end - from < ptrdiff_t(n))
        return nullptr;
    return static_cast<const char*>(memmem(from, size_t(end - from), pattern, n));
}
} // namespace

TinyHttpd::_Response::_Response() { _bytes.Grow(); }

void TinyHttpd::_Response::Begin(IncomingConnection& item)
{
    _connection = item.connection;
    _peer = item.peer;
    _local = item.local;
    if(item.pending.received)
        _bytes = std::move(item.pending);
    else
        _bytes.received = _bytes.expected = _bytes.header_length = 0, _bytes.started_ms = 0;
    _header_length = 0;
    _keep_alive_granted = false;
    _allow_origin = _AnyOrigin();
}

void TinyHttpd::_Response::Clear()
{
    _bytes.received = _bytes.expected = _bytes.header_length = 0;
    _bytes.started_ms = 0;
    _Drop();
}

char* TinyHttpd::_Response::GetRecvRoom(uint32_t& room)
{
    if(_bytes.capacity - _bytes.received < LEAST_ROOM)
        _bytes.Grow();
    room = _bytes.capacity - _bytes.received;
    return _bytes.buffer + _bytes.received;
}

int TinyHttpd::_Response::_Parsed(int verdict)
{
    // Only a request that comes in pieces reads the clock.
    if(verdict == NEED_MORE && _bytes.InHeaderBlock() && _bytes.started_ms == 0)
        _bytes.started_ms = HttpSilenceClock();
    return verdict;
}

int TinyHttpd::_Response::OnDataRecv(int new_bytes)
{
    HttpRequestBytes& b = _bytes;
    if(b.expected)
        return b.received < b.expected ? NEED_MORE : _ParseRequestLine();
    if(b.received < 5)
        return NEED_MORE;
    if(std::memcmp(b.buffer, "GET ", 4) != 0 && std::memcmp(b.buffer, "POST", 4) != 0)
        return BAD_METHOD_OR_HEADER;

    // Only the new bytes can complete the header end, with the three before them.
    uint32_t from = b.received - uint32_t(new_bytes);
    from = from > 3 ? from - 3 : 0;
    const char* blank = FindBytes(b.buffer + from, b.buffer + b.received, "\r\n\r\n", 4);
    if(!blank)
        return b.received < HEADER_BLOCK_MAX ? NEED_MORE : BAD_METHOD_OR_HEADER;
    uint32_t header_end = uint32_t(blank - b.buffer) + 4;
    if(header_end > HEADER_BLOCK_MAX)
        return BAD_METHOD_OR_HEADER;
    if(int framing = _ReadFraming(header_end); framing != COMPLETE)
        return framing;
    return b.received < b.expected ? NEED_MORE : _ParseRequestLine();
}

// The body's length from the header lines, the buffer left as it is: a request that waits for its
// body is parsed again by whichever thread goes on with it.
int TinyHttpd::_Response::_ReadFraming(uint32_t header_end)
{
    static const rt::String_Ref LENGTH("content-length"), ENCODING("transfer-encoding");
    const char* lines_end = _bytes.buffer + header_end - 2;
    // The header end guarantees a CR LF before lines_end: the one that ends the request line.
    const char* line_end = FindBytes(_bytes.buffer, lines_end, "\r\n", 2);
    HttpHeaderLines lines(rt::String_Ref(line_end + 2, uint64_t(lines_end - line_end - 2)));
    bool has_length = false;
    uint32_t length = 0;
    for(HttpHeaderLine line; lines.Next(line);)
    {
        rt::String_Ref name = line.name.TrimSpace();
        if(!name.CaseInsensitiveEqual(LENGTH) && !name.CaseInsensitiveEqual(ENCODING))
            continue;
        // Blanks around a framing name would make it mean one thing here and another elsewhere.
        if(name.GetLength() != line.name.GetLength() || name.CaseInsensitiveEqual(ENCODING))
            return BAD_FRAMING;
        uint32_t value;
        if(int read = ReadContentLength(line.value, value); read != COMPLETE)
            return read;
        if(has_length && value != length)
            return BAD_FRAMING;
        has_length = true;
        length = value;
    }
    _bytes.header_length = header_end;
    _bytes.expected = header_end + length;
    return COMPLETE;
}

int TinyHttpd::_Response::_ParseRequestLine()
{
    char* buffer = _bytes.buffer;
    const uint32_t header_end = _bytes.header_length;
    if(header_end < 17)
        return BAD_REQUEST_LINE;
    // The header end guarantees a CR at or before header_end - 4.
    auto* cr = static_cast<char*>(std::memchr(buffer + 5, '\r', header_end - 2 - 5));
    if(!cr)
        return BAD_REQUEST_LINE;
    *cr = '\0';
    auto* version = const_cast<char*>(FindBytes(buffer + 4, cr, " HTTP/1.", 8));
    if(!version)
        return BAD_REQUEST_LINE;
    // The target follows the line's first space; "POST HTTP/1.1" has none.
    char* target = static_cast<char*>(std::memchr(buffer, ' ', size_t(version - buffer) + 1)) + 1;
    if(target > version)
        return BAD_REQUEST_LINE;
    *version = '\0';

    uint32_t length = _ConvertToUTF8(target, uint32_t(version - target));
    target[length] = '\0';
    auto* question = static_cast<char*>(std::memchr(target, '?', length));
    if(question)
    {
        *question = '\0';
        _path = rt::String_Ref(target, question);
        _query = rt::String_Ref(question + 1, target + length);
    }
    else
    {
        _path = rt::String_Ref(target, length);
        _query = rt::String_Ref();
    }
    // A NUL would cut the path short for every file call a handler makes with it.
    if(std::memchr(_path.Begin(), '\0', _path.GetLength()))
        return BAD_REQUEST_LINE;

    std::memcpy(_method, buffer, 4);
    buffer[header_end - 2] = '\0';
    _header_length = header_end;
    _header_lines = rt::String_Ref(cr + 2, buffer + header_end - 2);
    _body = rt::String_Ref(buffer + header_end, _bytes.expected - header_end);
    _following = buffer[_bytes.expected];
    buffer[_bytes.expected] = '\0';
    return COMPLETE;
}

int TinyHttpd::_Response::NextHeldRequest()
{
    HttpRequestBytes& b = _bytes;
    const uint32_t used = b.expected, rest = b.received - used;
    if(rest)
    {
        b.buffer[used] = _following;
        std::memmove(b.buffer, b.buffer + used, rest);
    }
    b.received = rest;
    b.expected = b.header_length = 0;
    b.started_ms = 0;
    _header_length = 0;
    return rest ? _Parsed(OnDataRecv(int(rest))) : NEED_MORE;
}

HttpRequestBytes TinyHttpd::_Response::TakeRequestBytes() { return std::move(_bytes); }

bool TinyHttpd::_Response::IsHeaderOverdue(uint64_t now_ms) const
{
    return _bytes.InHeaderBlock() && now_ms - _bytes.started_ms >= HTTP_HEADER_DEADLINE_MS;
}

uint32_t TinyHttpd::_Response::_ConvertToUTF8(char* text, uint32_t length)
{
    using os::_details::HexDigitValue;
    uint32_t out = 0;
    for(uint32_t in = 0; in < length; in++, out++)
    {
        int high, low;
        if(text[in] == '%' && in + 2 < length && (high = HexDigitValue(text[in + 1])) >= 0 &&
           (low = HexDigitValue(text[in + 2])) >= 0)
        {
            text[out] = char(high << 4 | low);
            in += 2;
        }
        else
            text[out] = text[in];
    }
    return out;
}
} // namespace inet
