#pragma once
// inet::TinyHttpd::_Response: the request parser of one request thread, and the response its
// handlers get. Each request thread owns one for its whole life and reuses it for every request:
// the receive buffer starts at 1024 bytes, doubles when less than 1024 bytes of room are left and
// never shrinks (a header block and a body of up to 104,857,600 bytes each make at most 256 MiB).
// Requests are parsed in place: the request view points into that buffer. Bytes after the first
// complete request are dropped when the next request is read (no pipelining).
//
// Threads: one request thread.
// On failure: OnDataRecv answers a negative code for a request the server must close unanswered;
// a buffer that cannot grow leaves less room for the next receive.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include <cstdint>

namespace inet
{
class TinyHttpd::_Response : public HttpResponse
{
    char* _recv_buffer; // capacity + 1 bytes, for the NUL behind the body
    uint32_t _capacity = 1024;
    uint32_t _received = 0; // bytes of the current request in the buffer
    uint32_t _expected = 0; // header block and body; 0 until the header block is complete

    int _ParseRequestLine();

public:
    enum : int
    {
        COMPLETE = 0,
        NEED_MORE = 1,
        BAD_METHOD_OR_HEADER = -1, // not GET or POST, or no header end within the limit
        BAD_LENGTH = -2,           // Content-Length below 0 or above the limit
        BAD_REQUEST_LINE = -3,     // too short, no " HTTP/1.", or a NUL byte in the path
    };

    _Response();
    ~_Response();
    _Response(const _Response&) = delete;
    _Response& operator=(const _Response&) = delete;

    // Starts a request on the item's connection.
    void Begin(const IncomingConnection& item);
    // Back to an empty request; the connection is dropped.
    void Clear();
    // Doubles the capacity; false when the allocation fails, the old buffer then stays.
    bool ExtendRecvBuf();
    // The free room for the next receive, grown first when less than 1024 bytes are left.
    char* GetRecvRoom(uint32_t& room);
    // Counts n bytes written into the room and parses: COMPLETE, NEED_MORE or a negative code.
    int OnBytesReceived(uint32_t n)
    {
        _received += n;
        return OnDataRecv(int(n));
    }
    // The parser, given the number of bytes just added to the buffer.
    int OnDataRecv(int new_bytes);
    // Percent-decodes in place and answers the new length. A "%" without two hexadecimal digits
    // after it stays as it is.
    static uint32_t _ConvertToUTF8(char* text, uint32_t length);

    bool IsKeepAliveGranted() const { return _keep_alive_granted; }
    // The response still holds its connection, and nobody took the descriptor over.
    bool HoldsOpenConnection() const { return _connection && _connection->GetHandle() != -1; }
};
} // namespace inet
