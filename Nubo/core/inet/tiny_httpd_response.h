#pragma once
// inet::TinyHttpd::_Response: the request parser of one request thread, and the response its
// handlers get. Each request thread owns one for its whole life and reuses it for every request.
// The bytes it parses are the connection's (HttpRequestBytes): a request that has not come whole
// leaves with its connection and comes back with it, to this thread or another. The buffer starts
// at 1024 bytes and doubles when less than 1024 bytes of room are left; the header block may take
// up to HEADER_BLOCK_MAX bytes and the body up to REQUEST_PART_MAX. Requests are parsed in place:
// the request view points into that buffer. Bytes behind a complete request are the start of the
// next one, served after it (pipelining).
//
// The body's length is the Content-Length line's, its name in any case and its value with blanks
// around it (RFC 9112); no line means no body. A request whose framing is not plain (a
// Transfer-Encoding line, two different lengths, a length that is not a number) is refused: the
// server answers it 400 and closes, so no body is ever read as the next request.
//
// Threads: one request thread.
// On failure: OnDataRecv answers a negative code for a request the server must refuse; a buffer
// that cannot grow leaves less room for the next receive.
#include "Nubo/core/inet/http_request_bytes.h"
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include <cstdint>

namespace inet
{
class TinyHttpd::_Response : public HttpResponse
{
    HttpRequestBytes _bytes;
    InetAddr _local;     // the server's address the client reached
    char _following = 0; // the byte the NUL behind the body replaced: the next request's first

    int _ReadFraming(uint32_t header_end);
    int _ParseRequestLine();
    // Notes when a request started coming in pieces, for its header deadline.
    int _Parsed(int verdict);

public:
    enum : int
    {
        COMPLETE = 0,
        NEED_MORE = 1,
        BAD_METHOD_OR_HEADER = -1, // not GET or POST, or no header end within HEADER_BLOCK_MAX
        BAD_LENGTH = -2,           // Content-Length below 0 or above the limit
        BAD_REQUEST_LINE = -3,     // too short, no " HTTP/1.", or a NUL byte in the path
        BAD_FRAMING = -4,          // answered 400: Transfer-Encoding, or no single valid length
    };
    // Request line, header lines and blank line.
    static constexpr uint32_t HEADER_BLOCK_MAX = 65536;

    _Response();
    ~_Response() = default;
    _Response(const _Response&) = delete;
    _Response& operator=(const _Response&) = delete;

    // Starts serving the item's connection, going on with the request it carries, if any.
    void Begin(IncomingConnection& item);
    // Back to an empty request; the connection is dropped.
    void Clear();
    // Doubles the capacity; false when the allocation fails, the old buffer then stays.
    bool ExtendRecvBuf() { return _bytes.Grow(); }
    // The free room for the next receive, grown first when less than 1024 bytes are left.
    char* GetRecvRoom(uint32_t& room);
    // Counts n bytes written into the room and parses: COMPLETE, NEED_MORE or a negative code.
    int OnBytesReceived(uint32_t n)
    {
        _bytes.received += n;
        return _Parsed(OnDataRecv(int(n)));
    }
    // The parser, given the number of bytes just added to the buffer.
    int OnDataRecv(int new_bytes);
    // After a complete request: the bytes behind it become the next request, parsed as far as
    // they go (NEED_MORE when there are none, or not enough).
    int NextHeldRequest();
    // Some of a request has come.
    bool HoldsBytes() const { return _bytes.received > 0; }
    // The request received so far, for its connection to carry while it waits for more; the
    // parser starts empty after it.
    HttpRequestBytes TakeRequestBytes();
    // Part of a header block has come, and it has been coming for HTTP_HEADER_DEADLINE_MS.
    bool IsHeaderOverdue(uint64_t now_ms) const;
    // Percent-decodes in place and answers the new length. A "%" without two hexadecimal digits
    // after it stays as it is.
    static uint32_t _ConvertToUTF8(char* text, uint32_t length);

    const InetAddr& GetLocal() const { return _local; }
    // What the answers carry as Access-Control-Allow-Origin: the origin (a view that lives until
    // the handler returns), or nothing at all for an empty view.
    void AllowOrigin(const rt::String_Ref& origin) { _allow_origin = origin; }
    bool IsKeepAliveGranted() const { return _keep_alive_granted; }
    // The response still holds its connection, and nobody took the descriptor over.
    bool HoldsOpenConnection() const { return _connection && _connection->GetHandle() != -1; }
};
} // namespace inet
