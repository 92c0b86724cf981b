#include "Nubo/core/inet/tiny_httpd_response.h"

#include "Nubo/core/os/codec/hex_digit.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>

namespace inet
{
namespace
{
constexpr uint32_t INITIAL_CAPACITY = 1024;
constexpr uint32_t LEAST_ROOM = 1024;

// The value of an atoi-style decimal (leading blanks, an optional sign, digits up to the first
// other byte), saturated just above the limit: no count of digits can bring it back under.
int64_t ReadContentLength(const char* p, const char* end)
{
    while(p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    bool negative = p < end && *p == '-';
    if(p < end && (*p == '-' || *p == '+'))
        p++;
    int64_t value = 0;
    for(; p < end && *p >= '0' && *p <= '9'; p++)
        if(value <= TinyHttpd::REQUEST_PART_MAX)
            value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

const char* FindBytes(const char* from, const char* end, const char* pattern, size_t n)
{
    if(end - from < ptrdiff_t(n))
        return nullptr;
    return static_cast<const char*>(memmem(from, size_t(end - from), pattern, n));
}
} // namespace

TinyHttpd::_Response::_Response()
    : _recv_buffer(static_cast<char*>(rt::_details::Malloc32AL(INITIAL_CAPACITY + 1)))
{
    if(!_recv_buffer)
        _capacity = 0;
}

TinyHttpd::_Response::~_Response() { rt::_details::Free32AL(_recv_buffer); }

void TinyHttpd::_Response::Begin(const IncomingConnection& item)
{
    _connection = item.connection;
    _peer = item.peer;
    _received = _expected = _header_length = 0;
    _keep_alive_granted = false;
}

void TinyHttpd::_Response::Clear()
{
    _received = _expected = 0;
    _Drop();
}

bool TinyHttpd::_Response::ExtendRecvBuf()
{
    uint64_t capacity = _capacity ? uint64_t(_capacity) * 2 : INITIAL_CAPACITY;
    if(capacity > 0xFFFFFFF0u)
        return false;
    auto* grown = static_cast<char*>(rt::_details::Malloc32AL(capacity + 1));
    if(!grown)
        return false;
    if(_received)
        std::memcpy(grown, _recv_buffer, _received);
    rt::_details::Free32AL(_recv_buffer);
    _recv_buffer = grown;
    _capacity = uint32_t(capacity);
    return true;
}

char* TinyHttpd::_Response::GetRecvRoom(uint32_t& room)
{
    if(_capacity - _received < LEAST_ROOM)
        ExtendRecvBuf();
    room = _capacity - _received;
    return _recv_buffer + _received;
}

int TinyHttpd::_Response::OnDataRecv(int new_bytes)
{
    char* buffer = _recv_buffer;
    if(_expected)
        return _received < _expected ? NEED_MORE : _ParseRequestLine();
    if(_received < 5)
        return NEED_MORE;
    if(std::memcmp(buffer, "GET ", 4) != 0 && std::memcmp(buffer, "POST", 4) != 0)
        return BAD_METHOD_OR_HEADER;

    // Only the new bytes can complete the header end, with the three before them.
    uint32_t from = _received - uint32_t(new_bytes);
    from = from > 3 ? from - 3 : 0;
    const char* blank = FindBytes(buffer + from, buffer + _received, "\r\n\r\n", 4);
    if(!blank)
        return _received < REQUEST_PART_MAX ? NEED_MORE : BAD_METHOD_OR_HEADER;
    uint32_t header_end = uint32_t(blank - buffer) + 4;
    buffer[header_end - 2] = '\0';

    _expected = _header_length = header_end;
    static constexpr char LENGTH_NAME[] = "Content-Length: ";
    const char* text_end = buffer + header_end - 2;
    const char* name = FindBytes(buffer, text_end, LENGTH_NAME, sizeof(LENGTH_NAME) - 1);
    const char* value = name ? name + sizeof(LENGTH_NAME) - 1 : nullptr;
    if(value && std::memchr(value, '\r', size_t(text_end - value)))
    {
        int64_t length = ReadContentLength(value, text_end);
        if(length < 0 || length > REQUEST_PART_MAX)
            return BAD_LENGTH;
        _expected = header_end + uint32_t(length);
    }
    return _received < _expected ? NEED_MORE : _ParseRequestLine();
}

int TinyHttpd::_Response::_ParseRequestLine()
{
    char* buffer = _recv_buffer;
    const uint32_t header_end = _header_length;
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
    _header_lines = rt::String_Ref(cr + 2, buffer + header_end - 2);
    _body = rt::String_Ref(buffer + header_end, _expected - header_end);
    buffer[_expected] = '\0';
    return COMPLETE;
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
