// The receiving half of inet::HttpSession: the response header and the three kinds of body.
#include "Nubo/core/inet/http_session.h"

#include <cstdlib>
#include <cstring>

namespace inet
{
namespace
{
// Stream positions are 32-bit; one slot stays free for the NUL behind the received bytes.
constexpr uint32_t POSITION_MAX = 0xFFFFFFFE;
// Past the header the buffer grows straight to this, so a body arrives in large receives.
constexpr uint64_t FIRST_GROWTH = 64 * 1024;
constexpr uint64_t GROWTH_STEP = 2048;

int HexDigit(char c)
{
    if(c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The chunk size at the start of a size line (extensions after it are ignored); -1 when the line
// has no hexadecimal digit or the size passes POSITION_MAX.
int64_t ParseChunkSize(const char* p, const char* end)
{
    while(p < end && (*p == ' ' || *p == '\t'))
        p++;
    if(p == end || HexDigit(*p) < 0)
        return -1;
    int64_t size = 0;
    for(; p < end && HexDigit(*p) >= 0; p++)
    {
        // The limit is tested after each digit, so a long run of digits stops before size can
        // overflow; "1a" gives 1 * 16 + 10 = 26.
        size = size * 16 + HexDigit(*p);
        if(size > POSITION_MAX)
            return -1;
    }
    return size;
}
} // namespace

const uint8_t* HttpSession::GetResponse() const
{
    return GetResponseLength() ? reinterpret_cast<const uint8_t*>(_buffer + _header_length) : nullptr;
}

void HttpSession::RemovePartialResponse(uint32_t count)
{
    uint32_t held = _received - _removed - _header_length;
    if(count > held)
        count = held;
    char* body = _buffer + _header_length;
    std::memmove(body, body + count, held - count);
    // _received stays as it is while _removed grows, so stream positions keep their meaning and
    // _At maps them to the moved bytes.
    _removed += count;
    *_At(_received) = '\0';
}

bool HttpSession::WaitResponse()
{
    _received = _consumed = _removed = _header_length = 0;
    // The CRLF that ends a chunked body is not consumed, so on a kept connection it may arrive
    // first here; what precedes "HTTP/" is dropped and the response starts at position 0.
    if(_RecvUntil("HTTP/", true) < 0)
        return _Fail();
    _Report(EVENT_RESPONSE_BEGIN);
    int64_t blank = _RecvUntil("\r\n\r\n", false);
    if(blank < 0)
        return _Fail();
    // The text passed keeps the last line's CRLF: for "HTTP/1.1 200 OK\r\n\r\n" blank is 15,
    // ParseHeader gets 17 characters and the body starts at 19.
    _response.ParseHeader(rt::String_Ref(_buffer, uint64_t(blank) + 2));
    _Report(EVENT_HEADER, {.header = &_response});
    _header_length = uint32_t(blank) + 4;

    if(!_RecvBody())
        return _Fail();
    *_At(_consumed) = '\0';
    if(GetResponseLength() && !_ProbeDataCB(true))
        return _Fail();
    _Report(EVENT_COMPLETE, {.number = GetResponseLength()});

    // A server that announced its close gets no further request on this connection.
    rt::String_Ref connection;
    bool server_closes = _response.GetHeaderField(connection, "connection") && connection.NotEmpty() &&
                         (connection[0] | 0x20) == 'c';
    if(!_keep_alive || server_closes)
        _CloseConnection();
    return true;
}

bool HttpSession::_RecvBody()
{
    if(_response.chunked)
    {
        int64_t size;
        while((size = _RecvOneChunk()) > 0)
            ;
        return size == 0;
    }
    // Added in 64 bits, as a huge Content-Length would wrap a 32-bit end position and pass for a
    // short body.
    if(_response.content_length >= 0)
        return uint64_t(_header_length) + uint64_t(_response.content_length) <= POSITION_MAX &&
               _RecvUpTo(_header_length + uint32_t(_response.content_length));
    if(!_response.keep_alive)
        return _RecvUntilClose();
    return true; // kept alive without a length: no body
}

bool HttpSession::_Fail()
{
    _Report(EVENT_FAILED);
    _CloseConnection();
    return false;
}

int64_t HttpSession::_RecvUntil(const char* pattern, bool discard)
{
    const uint32_t n = uint32_t(std::strlen(pattern));
    for(;;)
    {
        if(_received - _consumed >= n)
        {
            const char* from = _At(_consumed);
            const void* found = memmem(from, _received - _consumed, pattern, n);
            if(found)
            {
                uint32_t p = _consumed + uint32_t(static_cast<const char*>(found) - from);
                _consumed = p + n;
                if(!discard)
                    return p;
                _CutFromStream(0, p);
                return 0;
            }
            // The last n - 1 bytes may begin a pattern split between two receives, so the next
            // search starts with them: with n = 4 and 100 bytes received, at 97.
            _consumed = _received + 1 - n;
            if(discard) // what was searched can never start the pattern
                _CutFromStream(0, _consumed);
        }
        if(_RecvMore() != _RECEIVED)
            return -1;
    }
}

bool HttpSession::_RecvUpTo(uint32_t end)
{
    while(_received < end)
    {
        if(_RecvMore() != _RECEIVED)
            return false;
        _consumed = _received < end ? _received : end;
        // _consumed can include a chunk's closing CRLF here, so chunked data is offered by
        // _RecvOneChunk once that is cut.
        if(!_response.chunked && !_ProbeDataCB(false))
            return false;
        if(!_Report(EVENT_BODY_PROGRESS, {.number = _received - _header_length}))
            return false;
    }
    _consumed = end;
    return true;
}

// Cuts the framing out in place, so the data of successive chunks lie end to end. With start = 100
// and the line "1a\r\n", four bytes are cut at 100, the stream is received up to 128, the two
// bytes at 126 are cut, and _consumed is left at 126, where the next size line starts.
int64_t HttpSession::_RecvOneChunk()
{
    const uint32_t start = _consumed;
    int64_t line_end = _RecvUntil("\r\n", false);
    if(line_end < 0)
        return -1;
    int64_t size = ParseChunkSize(_At(start), _At(uint32_t(line_end)));
    if(size <= 0)
    {
        _consumed = start; // the last chunk: the body ends before it
        return size;
    }
    _CutFromStream(start, uint32_t(line_end) + 2 - start);
    if(uint64_t(start) + uint64_t(size) + 2 > POSITION_MAX || !_RecvUpTo(start + uint32_t(size) + 2))
        return -1;
    _CutFromStream(start + uint32_t(size), 2); // the CRLF after the data
    if(!_ProbeDataCB(false))
        return -1;
    return size;
}

bool HttpSession::_RecvUntilClose()
{
    _consumed = _received; // body bytes that came with the header
    for(;;)
    {
        _RecvResult r = _RecvMore();
        // The close is the regular end of this kind of body; a time-out, a cancel or a lack of
        // room is not.
        if(r != _RECEIVED)
            return r == _CLOSED;
        _consumed = _received;
        if(!_ProbeDataCB(false))
            return false;
        // A false answer ends the body here and still counts as success, while in _RecvUpTo it
        // fails the response.
        if(!_Report(EVENT_BODY_PROGRESS, {.number = _received - _header_length}))
        {
            _CloseConnection(); // the rest of the body is never read
            return true;
        }
    }
}

HttpSession::_RecvResult HttpSession::_RecvMore()
{
    if(_TimedOut())
        return _TimeoutFailure();
    // One slot is reserved for the NUL, so a 16-byte buffer holding 15 bytes is already full.
    if(uint64_t(_received) + 1 >= uint64_t(_removed) + _buffer_size &&
       !_ChangeRecvBufferSize(uint64_t(_received) + GROWTH_STEP))
        return _FAILED;
    uint32_t space = _buffer_size - (_received - _removed) - 1;
    if(space > POSITION_MAX - _received)
        space = POSITION_MAX - _received;
    if(space == 0)
        return _FAILED; // the 32-bit positions are used up
    _wait_expired = false;
    uint32_t got = 0;
    if(_Recv(_At(_received), space, got) && got > 0)
    {
        _received += got;
        *_At(_received) = '\0';
        return _RECEIVED;
    }
    _CloseConnection();
    // A cancel also shows up as a failed receive, so the flag is tested before the failure is put
    // down to a time-out or to the peer's close.
    if(_cancelled)
    {
        _Report(EVENT_CANCELLED);
        return _FAILED;
    }
    if(_wait_expired || _TimedOut())
        return _TimeoutFailure();
    return _CLOSED;
}

HttpSession::_RecvResult HttpSession::_TimeoutFailure()
{
    _Report(EVENT_TIMEOUT);
    // Cleared after the report, so the EVENT_FAILED that _Fail sends next no longer reaches the
    // callback.
    _active_event_cb = nullptr;
    return _FAILED;
}

bool HttpSession::_ChangeRecvBufferSize(uint64_t size)
{
    // size is a stream position, and removed bytes need no room, so a data callback that keeps up
    // keeps the buffer small. Otherwise it doubles: a full 65536-byte buffer becomes 131072.
    uint64_t wanted = size - _removed;
    if(wanted < 2 * uint64_t(_buffer_size))
        wanted = 2 * uint64_t(_buffer_size);
    if(_buffer_size <= INITIAL_BUFFER && wanted < FIRST_GROWTH)
        wanted = FIRST_GROWTH;
    if(wanted > uint64_t(POSITION_MAX) + 1)
        wanted = uint64_t(POSITION_MAX) + 1;
    if(wanted <= _buffer_size)
        return false;
    char* grown = static_cast<char*>(std::realloc(_buffer, wanted));
    if(!grown)
        return false;
    _buffer = grown;
    _buffer_size = uint32_t(wanted);
    return true;
}

bool HttpSession::_ProbeDataCB(bool final)
{
    if(!_response.IsSuccess() || !_data_cb)
        return true;
    uint32_t held = GetResponseLength();
    uint64_t offset = _removed;
    // With a range starting at 1000 and 300 bytes already taken, the first byte held is at offset
    // 1300.
    if(_response.range_start != ResponseHeader::NO_RANGE)
        offset += _response.range_start;
    int64_t taken = _data_cb(held ? GetResponse() : nullptr, held, offset, final, _data_context);
    if(taken > 0)
        RemovePartialResponse(taken < held ? uint32_t(taken) : held);
    else if(taken == -1)
    {
        _Report(EVENT_CANCELLED);
        return false;
    }
    return true;
}

// Unlike RemovePartialResponse, this renumbers the stream: bytes behind the gap get lower
// positions, and a _consumed inside the gap falls back to at. The gap must lie within the received
// bytes, or the unsigned length of the move wraps.
void HttpSession::_CutFromStream(uint32_t at, uint32_t count)
{
    if(count == 0)
        return;
    std::memmove(_At(at), _At(at + count), _received - (at + count));
    _received -= count;
    _consumed = _consumed >= at + count ? _consumed - count : (_consumed > at ? at : _consumed);
    *_At(_received) = '\0';
}
} // namespace inet
