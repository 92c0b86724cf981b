/*
 * Sends HTTP requests over one socket, plain or under TLS, directly or through a proxy tunnel, and
 * reuses the connection while the target stays the same. The Request_ methods prepare header lines
 * and end up in SendRequest, which parses the URL, reuses or opens the connection and sends the
 * composed text; posted pieces follow on the same connection. _Send and _Recv go through TLS while
 * it is active, and TLS reaches the socket through two callbacks. Reads share one deadline counted
 * from _start_time. _cancel_fd, guarded by _cancel_lock, lets another thread break off a wait.
 */
#include "Nubo/core/inet/http_session.h"

#include "Nubo/core/os/timestamp.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace inet
{
namespace
{
constexpr const char* DEFAULT_USER_AGENT =
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.31 (KHTML, like Gecko) "
    "Chrome/26.0.1410.64 Safari/537.31";
// Indexed by the verb constants, so the order must match theirs. The trailing blank belongs to
// each entry because the path is appended directly.
constexpr const char* VERBS[] = {"GET ", "POST ", "PROPFIND ", "REPORT ", "DELETE ", "PUT "};
constexpr uint32_t POST_PIECE = 1024;
constexpr uint32_t TUNNEL_REPLY_MAX = 1024;
constexpr const char* MULTIPART_BOUNDARY = "----WebFormBoundary";

bool EqualsIgnoringCase(const rt::String_Ref& a, const rt::String_Ref& b)
{
    return a.CaseInsensitiveEqual(b);
}
} // namespace

namespace _details
{
bool _HttpSession_TLS_SocketRecv_CB(void* buffer, uint32_t capacity, uint32_t& got, void* session)
{
    // Reading through _SocketRecv puts the TLS traffic under the same deadline as plain reads.
    // Zero bytes mean the peer has closed, which is reported to TLS as a failure.
    return static_cast<HttpSession*>(session)->_SocketRecv(buffer, capacity, got) && got > 0;
}

bool _HttpSession_TLS_SocketSend_CB(const void* data, uint32_t length, void* session)
{
    // Goes straight to the socket, because _Send would lead back into TLS.
    return static_cast<HttpSession*>(session)->_socket.Send(data, length);
}
} // namespace _details

void HttpSession::_Connection::Close()
{
    {
        // The descriptor is withdrawn before it is closed. Once closed, its number can be given to
        // another file or socket, and a late CancelResponseWaiting would shut that one down.
        std::lock_guard<std::mutex> hold(_owner._cancel_lock);
        _owner._cancel_fd = -1;
    }
    Socket::Close();
}

HttpSession::HttpSession()
    : _tls(&_details::_HttpSession_TLS_SocketRecv_CB, &_details::_HttpSession_TLS_SocketSend_CB, this),
      _socket(*this)
{
    _buffer = static_cast<char*>(std::malloc(INITIAL_BUFFER));
    // A failed allocation shows as a size of 0, so the size always tells what the buffer can hold.
    _buffer_size = _buffer ? INITIAL_BUFFER : 0;
    SetCommonHeaders(nullptr, false);
}

HttpSession::~HttpSession()
{
    _CloseConnection();
    std::free(_buffer);
}

void HttpSession::SetCommonHeaders(const char* user_agent, bool keep_alive)
{
    // The flag does more than choose the header text: SendRequest reuses a connection only while
    // it is set.
    _keep_alive = keep_alive;
    rt::String_Ref agent = user_agent ? rt::String_Ref(user_agent) : rt::String_Ref(DEFAULT_USER_AGENT);
    // Both variants end with the blank line that closes the header, so _common_headers has to be
    // the last part of a request.
    const char* tail = keep_alive
                           ? "\r\nAccept: */*\r\nCache-Control: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
                             "Connection: Keep-Alive\r\n\r\n"
                           : "\r\nAccept: */*\r\nCache-Control: no-cache\r\nProxy-Connection: Close\r\n"
                             "Connection: Close\r\n\r\n";
    _common_headers = rt::String_Ref("User-Agent: ");
    _common_headers += agent;
    _common_headers += tail;
}

void HttpSession::SetProxy(const InetAddr& proxy)
{
    if(proxy.GetPort() == 0)
    {
        _proxy = InetAddr();
        return;
    }
    // Setting the same proxy again keeps the open connection. A different one closes it, since it
    // leads through the old route.
    if(std::memcmp(&proxy.sin_addr, &_proxy.sin_addr, sizeof(proxy.sin_addr)) == 0 &&
       proxy.GetPort() == _proxy.GetPort())
        return;
    _proxy = proxy;
    CloseSocket();
}

bool HttpSession::SetBindingAddress(const char* address)
{
    InetAddr bind;
    if(address)
        bind.SetAddress(address, 0);
    return SetBindingAddress(bind);
}

bool HttpSession::SetBindingAddress(const InetAddr& address)
{
    _binding = address;
    Socket probe;
    // The probe shows whether a socket can be created on that address. _binding keeps the new
    // address even when the answer is false.
    return probe.Create(_binding, SOCK_STREAM);
}

void HttpSession::SetEventCallback(EventCallback callback, void* context)
{
    _event_cb = callback;
    _event_context = context;
}

void HttpSession::SetDataCallback(DataCallback callback, void* context)
{
    _data_cb = callback;
    _data_context = context;
}

bool HttpSession::_Report(int event, const EventArg& arg)
{
    // Without a callback the answer is true, so a missing listener never looks like a refusal.
    return _active_event_cb ? _active_event_cb(arg, event, _event_context) : true;
}

// Scheme, host, port and path. Control characters would let the URL rewrite the request line, so
// such a URL is refused.
bool HttpSession::_ParseTarget(const rt::String_Ref& url, _Target& target, rt::String_Ref& rest_out) const
{
    const char* p = url.Begin();
    const char* end = url.End();
    while(p < end && uint8_t(*p) < '!')
        p++;
    rt::String_Ref rest(p, end);
    long long scheme_end = rest.FindString("://");
    target.tls = false;
    target.port = 80;
    if(scheme_end >= 0)
    {
        rt::String_Ref scheme(rest.Begin(), uint64_t(scheme_end));
        // The scheme is judged by its last letters in either case, https for port 443 and http for
        // port 80. Others, such as "ftp", are refused; a URL without "://" counts as plain http.
        if(scheme.GetLength() >= 5 && EqualsIgnoringCase(scheme.SubStr(scheme.GetLength() - 5), "https"))
            target.tls = true, target.port = 443;
        else if(scheme.GetLength() < 4 || !EqualsIgnoringCase(scheme.SubStr(scheme.GetLength() - 4), "http"))
            return false;
        rest = rt::String_Ref(rest.Begin() + scheme_end + 3, end);
    }
    for(uint64_t i = 0; i < rest.GetLength(); i++)
        if(uint8_t(rest[i]) < ' ' || rest[i] == 0x7F)
            return false;
    rest_out = rest;
    const char* slash = static_cast<const char*>(std::memchr(rest.Begin(), '/', rest.GetLength()));
    rt::String_Ref host_part(rest.Begin(), slash ? slash : rest.End());
    const char* colon = static_cast<const char*>(std::memchr(host_part.Begin(), ':', host_part.GetLength()));
    target.host = colon ? rt::String_Ref(host_part.Begin(), colon) : host_part;
    if(colon)
    {
        uint32_t port = 0;
        // Reads at most five digits and stops at the first other character, so port cannot
        // overflow while it is built. "example.com:8080/x" gives the host "example.com" and port
        // 8080.
        for(const char* d = colon + 1; d < host_part.End() && d < colon + 6 && *d >= '0' && *d <= '9'; d++)
            port = port * 10 + uint32_t(*d - '0');
        target.port = uint16_t(port);
    }
    char port_text[8];
    // The longest text, ":65535" with its NUL, takes 7 of the 8 bytes. target.text therefore
    // carries the port even when it is the default one.
    std::snprintf(port_text, sizeof(port_text), ":%u", target.port);
    target.text = target.host;
    target.text += port_text;
    return true;
}

// True means the request went out; the response is not read here. A body passed in is sent as it
// is, so the caller's header must already announce its length.
bool HttpSession::SendRequest(const rt::String_Ref& url, int verb, const char* header, uint32_t header_len,
                              const void* body, uint32_t body_len)
{
    _response.Clear();
    // The callback is fixed for this request, so one set while it runs takes effect with the next.
    _active_event_cb = _event_cb;
    _received = _consumed = _removed = _header_length = 0;
    _cancelled = false;

    _Target target;
    rt::String_Ref rest;
    if(!_ParseTarget(url, target, rest))
        return false;
    const char* slash = static_cast<const char*>(std::memchr(rest.Begin(), '/', rest.GetLength()));
    rt::String_Ref path = slash ? rt::String_Ref(slash, rest.End()) : rt::String_Ref("/");

    // A kept connection leads to one target only: through a proxy it is a tunnel to that target.
    bool same_target = _keep_alive && target.port == _target.port && target.tls == _target.tls &&
                       EqualsIgnoringCase(target.host, _target.host);
    // Must be settled before the next line overwrites _target, because it compares the new target
    // with the old one.
    bool reuse = same_target && _IsReusable();
    _target = std::move(target);

    _Report(EVENT_REQUEST_START, {rest});
    // The clock starts before connecting, so the time spent on the connection, the proxy's reply
    // and the TLS handshake counts against the response timeout.
    _start_time = os::TickCount::Get();
    if(reuse)
    {
        // A reused connection reports the same two events as a new one, so a listener sees them in
        // either case. EVENT_TLS_UP is not repeated.
        _Report(EVENT_CONNECTING);
        _Report(EVENT_CONNECTED, {_target.text});
    }
    else if(!_Connect(_target))
        return false;

    _ComposeRequest(verb, path, header, header_len);
    // Header and body are joined in one buffer and leave in a single send.
    _request = _request_header;
    if(body_len)
        _request += rt::String_Ref(static_cast<const char*>(body), body_len);
    return _Send(_request.Begin(), uint32_t(_request.GetLength()));
}

bool HttpSession::_Connect(const _Target& target)
{
    _CloseConnection();
    if(!_socket.Create(_binding, SOCK_STREAM))
        return false;
    {
        std::lock_guard<std::mutex> hold(_cancel_lock);
        // Published before ConnectTo, so CancelResponseWaiting has a descriptor to shut down from
        // this point on.
        _cancel_fd = _socket.GetHandle();
    }
    InetAddr to = _proxy;
    // The target's own address is set only without a proxy. With one, the socket connects to the
    // proxy and the target's name travels in the CONNECT request.
    if(_proxy.GetPort() == 0 && !to.SetAddress(target.text.Begin(), target.port))
        return false;
    _Report(EVENT_CONNECTING);
    if(!_socket.ConnectTo(to))
        return false;
    _Report(EVENT_CONNECTED, {target.text});
    // The tunnel has to stand before TLS starts, because the handshake is meant for the target
    // behind the proxy. Plain targets use the tunnel too.
    if(_proxy.GetPort() != 0 && !_RequestProxyTunnel())
        return false;
    if(!target.tls)
        return true;
    if(!_tls.Create(target.host))
        return false;
    _Report(EVENT_TLS_UP, {target.text});
    return true;
}

bool HttpSession::_RequestProxyTunnel()
{
    rt::String request = rt::String_Ref("CONNECT ");
    request += _target.text;
    request += " HTTP/1.1\r\nHost: ";
    request += _target.text;
    request += "\r\nProxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\n\r\n";
    if(!_socket.Send(request.Begin(), uint32_t(request.GetLength())))
        return false;
    char reply[TUNNEL_REPLY_MAX + 1];
    uint32_t have = 0;
    // Ends when the bytes received so far end in a blank line. The minimum of 13 keeps have - 4
    // from going below zero and makes sure that the status bytes 8 to 11 have arrived.
    while(have < 13 || std::memcmp(reply + have - 4, "\r\n\r\n", 4) != 0)
    {
        uint32_t got = 0;
        // A reply that fills the 1024 bytes without its blank line counts as a failure. The array
        // has one byte more for the NUL.
        if(have == TUNNEL_REPLY_MAX || !_SocketRecv(reply + have, TUNNEL_REPLY_MAX - have, got) || got == 0)
            return false;
        have += got;
    }
    reply[have] = '\0';
    // Clearing bit 0x20 makes ASCII letters upper case, so "http" passes as well.
    bool http = (reply[0] & 0xDF) == 'H' && (reply[1] & 0xDF) == 'T' && (reply[2] & 0xDF) == 'T' &&
                (reply[3] & 0xDF) == 'P';
    // In "HTTP/1.1 200 OK" bytes 8 to 11 are " 200"; atoi skips the blank and gives 200.
    char code[5] = {reply[8], reply[9], reply[10], reply[11], 0};
    int status = std::atoi(code);
    if(http && status >= 200 && status <= 299)
        return true;
    _Report(EVENT_FAILED);
    return false;
}

void HttpSession::_ComposeRequest(int verb, const rt::String_Ref& path, const char* header,
                                  uint32_t header_len)
{
    bool default_port = (_target.tls && _target.port == 443) || (!_target.tls && _target.port == 80);
    _request_header = rt::String_Ref(verb >= 0 && verb <= HTTP_VERB_PUT ? VERBS[verb] : "");
    _request_header += path;
    _request_header += " HTTP/1.1\r\nHost: ";
    // The port is left out of Host when it is the default for the scheme: "example.com" for port
    // 80 without TLS, "example.com:8080" otherwise.
    _request_header += default_port ? rt::String_Ref(_target.host) : rt::String_Ref(_target.text);
    _request_header += "\r\n";
    // The caller's lines must each end with a line break, since the common headers follow
    // directly.
    if(header_len)
        _request_header += rt::String_Ref(header, header_len);
    _request_header += _common_headers;
}

bool HttpSession::Request_Get(const rt::String_Ref& url, const char* header, uint32_t header_len)
{
    return SendRequest(url, HTTP_VERB_GET, header, header_len);
}

bool HttpSession::Request_GetPartial(const rt::String_Ref& url, int64_t first, int64_t last,
                                     const char* header, uint32_t header_len)
{
    char range[64];
    // A negative last asks for everything from first on: 500 and -1 give "bytes=500-". Two 64-bit
    // numbers with the fixed text fit into the 64 bytes, so n stays within range.
    int n = last >= 0 ? std::snprintf(range, sizeof(range), "Range: bytes=%lld-%lld\r\n", (long long)first,
                                      (long long)last)
                      : std::snprintf(range, sizeof(range), "Range: bytes=%lld-\r\n", (long long)first);
    rt::String text(range, range + n);
    if(header_len)
        text += rt::String_Ref(header, header_len);
    return SendRequest(url, HTTP_VERB_GET, text.Begin(), uint32_t(text.GetLength()));
}

bool HttpSession::Request_Post(const rt::String_Ref& url, const DataBuf* pieces, uint32_t count,
                               const char* content_type, const char* charset, const char* extra_header,
                               uint32_t extra_len)
{
    uint64_t total = 0;
    for(uint32_t i = 0; i < count; i++)
        total += pieces[i].length;
    char length[48];
    // The leading quote closes the one opened in front of the charset, so this text has to follow
    // it directly.
    std::snprintf(length, sizeof(length), "\"\r\nContent-Length: %llu\r\n", (unsigned long long)total);
    rt::String header = rt::String_Ref("Content-Type: ");
    header += rt::String_Ref(content_type);
    header += "; charset=\"";
    header += rt::String_Ref(charset);
    header += length;
    if(extra_len)
        header += rt::String_Ref(extra_header);
    // Only the header is sent here, with Content-Length as the sum of the pieces; _PostPieces must
    // then deliver exactly those bytes.
    if(!SendRequest(url, HTTP_VERB_POST, header.Begin(), uint32_t(header.GetLength())))
        return false;
    return _PostPieces(pieces, count);
}

bool HttpSession::_PostPieces(const DataBuf* pieces, uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
    {
        const char* data = static_cast<const char*>(pieces[i].data);
        for(uint32_t at = 0; at < pieces[i].length; at += POST_PIECE)
        {
            // The last part takes what is left: 2500 bytes go out as 1024, 1024 and 452. An empty
            // piece sends nothing.
            uint32_t n = pieces[i].length - at < POST_PIECE ? pieces[i].length - at : POST_PIECE;
            if(!_Send(data + at, n))
                return false;
        }
    }
    return true;
}

bool HttpSession::Request_Post(const rt::String_Ref& url, const DataBuf* pieces, uint32_t count,
                               const char* content_type, const char* charset)
{
    return Request_Post(url, pieces, count, content_type, charset, nullptr, 0);
}

bool HttpSession::Request_Post(const rt::String_Ref& url, const void* data, uint32_t length,
                               const char* content_type, const char* charset)
{
    DataBuf piece = {data, length};
    return Request_Post(url, &piece, 1, content_type, charset, nullptr, 0);
}

bool HttpSession::Request_PostFile(const rt::String_Ref& url, const void* data, uint32_t length,
                                   const char* file_name)
{
    rt::String head = rt::String_Ref("--");
    head += MULTIPART_BOUNDARY;
    head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
    head += rt::String_Ref(file_name);
    head += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The line break in front of the closing boundary belongs to the boundary, not to the file. In
    // the body the boundary gets two leading dashes, and two more after it mark the end.
    rt::String tail = rt::String_Ref("\r\n--");
    tail += MULTIPART_BOUNDARY;
    tail += "--\r\n";
    rt::String type = rt::String_Ref("multipart/form-data; boundary=");
    type += MULTIPART_BOUNDARY;
    // The file data is referenced, not joined to the other parts; Request_Post counts all three
    // pieces in Content-Length.
    DataBuf pieces[3] = {{head.Begin(), uint32_t(head.GetLength())},
                         {data, length},
                         {tail.Begin(), uint32_t(tail.GetLength())}};
    return Request_Post(url, pieces, 3, type.Begin(), "utf-8");
}

bool HttpSession::_Send(const void* data, uint32_t length)
{
    return _tls.IsActive() ? _tls.Send(data, length) : _socket.Send(data, length);
}

bool HttpSession::_Recv(void* buffer, uint32_t size, uint32_t& got)
{
    return _tls.IsActive() ? _tls.Recv(buffer, size, got) : _SocketRecv(buffer, size, got);
}

bool HttpSession::_SocketRecv(void* buffer, uint32_t size, uint32_t& got)
{
    got = 0;
    if(_response_timeout != NO_TIMEOUT)
    {
        // What remains of one budget for the whole request, not a fresh wait for each read: with a
        // timeout of 5000 and 2000 gone, poll waits at most 3000. An error from poll is not
        // treated as expiry and falls through to Recv.
        int64_t left = _start_time + _response_timeout - os::TickCount::Get();
        pollfd watch = {_socket.GetHandle(), POLLIN, 0};
        if(left <= 0 || poll(&watch, 1, int(left)) == 0)
        {
            // Tells an expired wait from a socket error, as both return false with got at 0.
            _wait_expired = true;
            return false;
        }
    }
    return _socket.Recv(buffer, size, got);
}

// Connected, and the peer has not closed its side while the connection sat idle.
bool HttpSession::_IsReusable() const
{
    if(!_socket.IsConnected())
        return false;
    pollfd watch = {_socket.GetHandle(), POLLIN, 0};
    // A poll without waiting finds nothing pending on a healthy idle connection. If something is
    // pending, it is either data or the peer's close.
    if(poll(&watch, 1, 0) == 0)
        return true;
    char probe;
    // The peek leaves data in place for the real read. It returns 0 after a close and -1 on an
    // error, and neither counts as reusable.
    return recv(_socket.GetHandle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool HttpSession::_TimedOut() const { return os::TickCount::Get() - _start_time > _response_timeout; }

void HttpSession::_CloseConnection()
{
    // TLS is taken down while the socket it sends through is still open.
    _tls.Destroy();
    _socket.Close();
}

void HttpSession::CloseSocket() { _CloseConnection(); }

void HttpSession::ResetConnection()
{
    CloseSocket();
    // Forgetting the target as well keeps the next request from matching the old one.
    _target = _Target();
}

bool HttpSession::AdoptConnection(int descriptor, const rt::String_Ref& url)
{
    _Target target;
    rt::String_Ref rest;
    // The old connection is closed even if the URL is then refused. In that case descriptor is not
    // attached and stays with the caller.
    _CloseConnection();
    if(!_ParseTarget(url, target, rest))
        return false;
    // Recording the target lets the next SendRequest to the same host and port reuse the adopted
    // socket, provided keep-alive is on.
    _target = std::move(target);
    _socket.Attach(descriptor);
    std::lock_guard<std::mutex> hold(_cancel_lock);
    _cancel_fd = descriptor;
    return true;
}

void HttpSession::CancelResponseWaiting()
{
    // Set before the shutdown, so a thread woken by it already finds the flag.
    _cancelled = true;
    std::lock_guard<std::mutex> hold(_cancel_lock);
    // shutdown wakes a blocked read but leaves closing the descriptor to its owner. Holding the
    // lock keeps _Connection::Close from releasing the number between this test and the call.
    if(_cancel_fd != -1)
        shutdown(_cancel_fd, SHUT_RDWR);
}
} // namespace inet
