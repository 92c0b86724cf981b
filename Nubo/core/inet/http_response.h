#pragma once
// inet::HttpResponse: what an endpoint handler of the embedded HTTP server receives for one
// request: a read-only view of the parsed request, and the writers that answer on its connection.
//
// The view (method, path, query, header lines, body, the client's address) points into the
// request thread's receive buffer and is valid until the handler returns; a handler that hands
// work to another thread copies what it needs first. The request target was percent-decoded once,
// before the split at "?", so path and query are decoded text and query values are not decoded
// again.
//
// Every writer that takes a keep-alive argument grants keep-alive only when the caller allows it
// and the request's "Connection:" value is "keep-alive" in any case; otherwise it drops the
// connection, and the server closes it once nobody holds it. Redirections and error pages always
// drop it. Streamed answers carry no length, so the client can tell their end only by the close:
// they always drop it, whatever the caller allows. Every answer but a redirection carries
// "Access-Control-Allow-Origin": "*" for a request without an Origin, the origin itself (with
// "Vary: Origin") for one the server lets read its answers, and no such line when the server
// refused the origin. An answer has gone to the socket when its writer returns.
//
// Threads: one handler uses a response at a time, and it takes no lock. The connection may be
// shared with other threads (its Close is safe from any of them); sends from two threads on one
// connection are not ordered.
// On failure: a send to a client that is gone closes the connection and later sends do nothing;
// _Send and SendChuncked answer false, the other writers report nothing. GetWorkSpace answers
// null when memory runs out.
#include "Nubo/core/inet/http_accepted_socket.h"
#include "Nubo/core/inet/http_endpoint.h"
#include "Nubo/core/inet/http_text_block.h"
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <memory>

namespace inet
{
class HttpResponse
{
public:
    HttpResponse() = default;
    ~HttpResponse() = default;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    // The request.
    const InetAddr& GetPeer() const { return _peer; }
    // "GET" or "POST".
    rt::String_Ref GetMethod() const { return rt::String_Ref(_method, _method[3] == ' ' ? 3 : 4); }
    rt::String_Ref GetPath() const { return _path; }
    // The text after "?", or the null view when the target had none.
    rt::String_Ref GetQuery() const { return _query; }
    // Every header line after the request line with its CR LF, without the blank line.
    rt::String_Ref GetHeaderLines() const { return _header_lines; }
    rt::String_Ref GetBody() const { return _body; }
    // Request line, header lines and blank line.
    uint32_t GetHeaderLength() const { return _header_length; }

    // The value of the first header line that contains name (with its colon, such as
    // "Connection:" or "Range: bytes="), matched case-sensitively anywhere in the line, so
    // "Connection:" is also found inside "Proxy-Connection:". Empty when absent.
    rt::String_Ref GetHeaderField(const char* name) const;
    // The value of the first name=value pair of the query whose name stands at the start or after
    // a character of code 47 or less (such as "&"); empty when absent.
    rt::String_Ref GetQueryParam(const rt::String_Ref& name) const;
    // The first byte and byte count of a single satisfiable "Range: bytes=" range of a resource of
    // total bytes; false when the range is missing, malformed or passes the end.
    bool ParseRequestRange(unsigned long long total, unsigned long long* first,
                           unsigned long long* count) const;
    // The part of the path behind the endpoint's path; the whole path for the endpoint "/".
    rt::String_Ref GetLnPath(const HttpEndpoint* endpoint) const;
    // Scratch memory of at least size bytes that lives as long as the response: grown with its
    // content when keep_content is set, otherwise possibly without it.
    void* GetWorkSpace(uint32_t size, bool keep_content);

    // The connection.
    // A copy for a handler that goes on sending on another thread; null once dropped.
    std::shared_ptr<HttpAcceptedSocket> GetConnection() const { return _connection; }
    // Gives the descriptor to the caller: the server will neither close nor serve it again. -1
    // when there is no connection or it was taken already.
    int TakeOver();
    // Answers on the given descriptor from now on.
    void Attach(int descriptor);
    // One send of the bytes as they are.
    bool _Send(const void* data, int length);

    // Complete answers.
    // 200 with the body; a null MIME type leaves "Content-Type: " empty; max_age 0 forbids caching.
    void Send(const void* data, int length, const char* mime, unsigned int max_age, bool keep_alive);
    // 206 with the body, which holds bytes first to last of total.
    void Send(const void* data, unsigned long long length, const char* mime, unsigned long long first,
              unsigned long long last, unsigned long long total, bool keep_alive);
    // The 206 header block alone; the caller sends the body itself, so the connection is kept.
    void SendPartialContentHeader(const void* unused, unsigned long long length, const char* mime,
                                  unsigned long long first, unsigned long long last, unsigned long long total,
                                  bool keep_alive);
    // code 300 to 307; 304 sends the status line alone.
    void SendRedirection(unsigned int code, const char* location, int length);
    // An HTML error page; extra_lines are added to the header block as "name: value".
    void SendHttpError(unsigned int code, const rt::hash_map<rt::String, rt::String>& extra_lines);
    void SendHttpError(unsigned int code);

    // Streamed answers: the body follows unframed and ends when the connection closes.
    void SendChuncked_Begin(const char* mime, unsigned int max_age, bool keep_alive);
    bool SendChuncked(const void* data, int length);
    // A string expression, rendered and sent as it is.
    template <typename T>
        requires rt::_details::Term<T>
    bool SendChuncked(const T& text);
    void SendChuncked_End();
    // A JSONP answer: "callback(" when the query names a callback of letters, digits, "_", "$"
    // and "." (otherwise no wrapper), the caller's JSON, then ");" at the end.
    void SendJSONP_Begin();
    void SendJSONP_ArrayBegin() { SendChuncked("[", 1); }
    void SendJSONP_ArrayEnd() { SendChuncked("]", 1); }
    void SendJSONP_Empty() { SendChuncked("{}", 2); }
    void SendJSONP_End();

protected:
    // The Access-Control-Allow-Origin of a request without an Origin.
    static rt::String_Ref _AnyOrigin() { return rt::String_Ref("*", 1); }

    bool _streamed_keep_alive = false;
    std::shared_ptr<HttpAcceptedSocket> _connection; // empty once dropped
    bool _keep_alive_granted = false;                // by the answer to the current request
    bool _jsonp_without_wrapper = false;
    rt::BufferOpBase<rt::_details::BufStgAdjustable<uint8_t, uint32_t>> _work_space;
    InetAddr _peer;
    uint32_t _header_length = 0;
    char _method[4] = {'G', 'E', 'T', ' '};
    rt::String_Ref _path;
    rt::String_Ref _query;
    rt::String_Ref _header_lines;
    rt::String_Ref _body;
    rt::String_Ref _allow_origin = _AnyOrigin(); // empty: no Access-Control-Allow-Origin line

    // The Access-Control-Allow-Origin line (and its Vary line) this request's answers carry.
    template <typename BLOCK> void _ComposeAllowOrigin(BLOCK& text) const;
    // Decides the keep-alive of the answer and records it.
    bool _GrantKeepAlive(bool allowed);
    // The 200 header block, with the Content-Length line when a length is given.
    void _ComposeOk(HttpTextBlock<256>& text, const char* mime, unsigned int max_age, const int* length,
                    bool keep) const;
    // The 206 header block.
    void _ComposePartial(HttpTextBlock<512>& text, unsigned long long length, const char* mime,
                         unsigned long long first, unsigned long long last, unsigned long long total,
                         bool keep) const;
    // Sends the text and the body in one call, then drops the connection unless kept.
    template <typename BLOCK> void _Answer(const BLOCK& text, const void* body, uint64_t length, bool keep);
    void _Drop() { _connection.reset(); }
};

template <typename BLOCK> void HttpResponse::_ComposeAllowOrigin(BLOCK& text) const
{
    if(_allow_origin.IsEmpty())
        return;
    text << "Access-Control-Allow-Origin: " << _allow_origin << "\r\n";
    // The answer differs by origin, so a cache must not hand it to another one.
    if(_allow_origin != _AnyOrigin())
        text << "Vary: Origin\r\n";
}

template <typename T>
    requires rt::_details::Term<T>
bool HttpResponse::SendChuncked(const T& text)
{
    uint64_t length = rt::_details::TermLength(text);
    if(length > 0x7FFFFFFF)
        return false;
    char inline_room[1024];
    char* room =
        length <= sizeof(inline_room) ? inline_room : static_cast<char*>(rt::_details::Malloc32AL(length));
    if(!room)
        return false;
    rt::_details::TermCopy(text, room);
    bool sent = SendChuncked(room, int(length));
    if(room != inline_room)
        rt::_details::Free32AL(room);
    return sent;
}
} // namespace inet
