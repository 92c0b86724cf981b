#pragma once
// inet::HttpSession: a blocking HTTP/1.1 client that drives one IPv4 connection at a time from the
// calling thread: plain or TLS, direct or through a CONNECT proxy, kept open between requests to
// the same target when keep-alive is on. A response body is delimited by chunks, by Content-Length
// or by the closing of the connection; a data callback can take the body while it arrives, so a
// long body passes through a bounded buffer. An event callback follows every step (EVENT_*).
//
// Threads: one thread drives a session; the callbacks run on it. CancelResponseWaiting alone may
// be called from another thread: it shuts the connection down, and the driving thread's receive
// then fails with EVENT_CANCELLED; the driving thread closes the descriptor.
// On failure: operations answer false; the reason is only reported as EVENT_FAILED, EVENT_TIMEOUT
// or EVENT_CANCELLED. A failed or cut-off response closes the connection.
#include "Nubo/core/inet/http_response_header.h"
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/inet/tls.h"
#include "Nubo/core/rt/string.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace inet
{
namespace _details
{
// The TLS channel's transport: the session's socket, with the session as context.
bool _HttpSession_TLS_SocketRecv_CB(void* buffer, uint32_t capacity, uint32_t& got, void* session);
bool _HttpSession_TLS_SocketSend_CB(const void* data, uint32_t length, void* session);
} // namespace _details

// What an event carries: a text, a number or the parsed header, as the event's comment says.
struct HttpEventArg
{
    rt::String_Ref text{};
    uint64_t number = 0;
    const HttpResponseHeader* header = nullptr;
};

class HttpSession
{
public:
    using ResponseHeader = HttpResponseHeader;
    using HeaderField = HttpHeaderField;

    enum Verb : int
    {
        HTTP_VERB_GET = 0,
        HTTP_VERB_POST = 1,
        HTTP_VERB_PROPFIND = 2,
        HTTP_VERB_REPORT = 3,
        HTTP_VERB_DELETE = 4,
        HTTP_VERB_PUT = 5,
    };

    enum Event : int
    {
        EVENT_REQUEST_START = 1, // text: the URL after "://"
        EVENT_CONNECTING = 2,
        EVENT_CONNECTED = 3, // text: the target "host:port"
        EVENT_TLS_UP = 4,    // text: the target
        EVENT_RESPONSE_BEGIN = 6,
        EVENT_HEADER = 7,        // header
        EVENT_BODY_PROGRESS = 8, // number: body bytes received; a false answer stops the transfer
        EVENT_FAILED = 9,
        EVENT_COMPLETE = 10,  // number: body bytes held
        EVENT_TIMEOUT = 11,   // the event callback is cleared for the rest of the request
        EVENT_CANCELLED = 12, // by CancelResponseWaiting or the data callback
    };

    using EventArg = HttpEventArg;
    // The answer is read only for EVENT_BODY_PROGRESS.
    using EventCallback = bool (*)(const EventArg& arg, int event, void* context);
    // Offered the body bytes held (null when none), their count, the offset of the first within
    // the resource and whether the response is complete; answers how many it consumed from the
    // front (0 keeps all, -1 aborts the response).
    using DataCallback = int64_t (*)(const uint8_t* data, uint32_t length, uint64_t offset, bool final,
                                     void* context);

    struct DataBuf
    {
        const void* data;
        uint32_t length;
    };

    static constexpr int32_t NO_TIMEOUT = 0x7FFFFFFF;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void SetCommonHeaders(const char* user_agent, bool keep_alive);
    // Port 0: no proxy from now on (an open connection stays). Another proxy closes the connection.
    void SetProxy(const InetAddr& proxy);
    // Null binds to any address and port. True when a socket can be bound there.
    bool SetBindingAddress(const char* address);
    bool SetBindingAddress(const InetAddr& address);
    void SetEventCallback(EventCallback callback, void* context);
    void SetDataCallback(DataCallback callback, void* context);
    // Milliseconds from the start of a request; also bounds each blocking receive.
    void SetResponseTimeout(int32_t ms) { _response_timeout = ms; }

    bool SendRequest(const rt::String_Ref& url, int verb = HTTP_VERB_GET, const char* header = nullptr,
                     uint32_t header_len = 0, const void* body = nullptr, uint32_t body_len = 0);
    bool Request_Get(const rt::String_Ref& url, const char* header = nullptr, uint32_t header_len = 0);
    // last < 0: to the end.
    bool Request_GetPartial(const rt::String_Ref& url, int64_t first, int64_t last,
                            const char* header = nullptr, uint32_t header_len = 0);
    // extra_header is sent only when extra_len is not 0.
    bool Request_Post(const rt::String_Ref& url, const DataBuf* pieces, uint32_t count,
                      const char* content_type, const char* charset, const char* extra_header,
                      uint32_t extra_len);
    bool Request_Post(const rt::String_Ref& url, const DataBuf* pieces, uint32_t count,
                      const char* content_type, const char* charset);
    bool Request_Post(const rt::String_Ref& url, const void* data, uint32_t length, const char* content_type,
                      const char* charset);
    bool Request_PostFile(const rt::String_Ref& url, const void* data, uint32_t length,
                          const char* file_name);

    // Receives the whole response; true when it is complete.
    bool WaitResponse();
    const ResponseHeader& GetResponseHeader() const { return _response; }
    // The body bytes held, NUL-terminated; null when none is held.
    const uint8_t* GetResponse() const;
    uint32_t GetResponseLength() const { return _consumed - _header_length - _removed; }
    uint32_t GetResponseLengthTotal() const { return _consumed - _header_length; }
    uint32_t GetResponseHeaderLength() const { return _header_length; }
    void RemovePartialResponse(uint32_t count);

    // Reports an event of a user of the session (such as a redirect it follows) through the
    // request's event callback.
    bool ReportEvent(int event, const EventArg& arg) { return _Report(event, arg); }

    // Takes a connected stream descriptor over as the open connection to url's target, as if a
    // kept-alive request to it had just ended: with keep-alive on, the next request there uses it.
    // This drives a session over a scripted stream, such as one end of a socketpair.
    bool AdoptConnection(int descriptor, const rt::String_Ref& url);

    void CancelResponseWaiting();
    void CloseSocket();
    // Also forgets the target, so the next request connects anew.
    void ResetConnection();

    // url may be relative to base; false when no host is found or base's path is not absolute.
    static bool ResolveRelativeURL(rt::String& result, const rt::String_Ref& url, const rt::String_Ref& base);
    // A protocol and a host, and no "../" in the path.
    static bool IsCompleteURL(const rt::String_Ref& url);

private:
    friend bool _details::_HttpSession_TLS_SocketRecv_CB(void*, uint32_t, uint32_t&, void*);
    friend bool _details::_HttpSession_TLS_SocketSend_CB(const void*, uint32_t, void*);

    // The session's socket: every close, also one inside Send, withdraws the descriptor from
    // CancelResponseWaiting first.
    class _Connection : public Socket
    {
        HttpSession& _owner;

    public:
        explicit _Connection(HttpSession& owner) : _owner(owner) {}
        void Close() override;
    };

    struct _Target
    {
        rt::String host;
        uint16_t port = 0;
        bool tls = false;
        rt::String text; // host ":" port
    };

    sec::TLS _tls;
    _Connection _socket;
    rt::String _common_headers;
    rt::String _request_header;
    rt::String _request;

    static constexpr uint32_t INITIAL_BUFFER = 16;
    char* _buffer = nullptr;
    uint32_t _buffer_size = 0;
    uint32_t _received = 0;
    uint32_t _consumed = 0;
    uint32_t _removed = 0;
    uint32_t _header_length = 0;

    int64_t _start_time = 0;
    int32_t _response_timeout = NO_TIMEOUT;
    _Target _target;
    bool _keep_alive = false;
    InetAddr _proxy;
    InetAddr _binding;

    EventCallback _event_cb = nullptr;
    void* _event_context = nullptr;
    EventCallback _active_event_cb = nullptr;
    DataCallback _data_cb = nullptr;
    void* _data_context = nullptr;
    ResponseHeader _response;

    std::mutex _cancel_lock;
    int _cancel_fd = -1; // the connected descriptor CancelResponseWaiting may shut down
    std::atomic<bool> _cancelled{false};
    bool _wait_expired = false; // the last socket receive gave up because the time-out passed

    enum _RecvResult
    {
        _RECEIVED,
        _CLOSED, // the peer closed, or the receive failed
        _FAILED, // time-out, cancel, or no room left
    };

    // SendRequest's steps.
    bool _ParseTarget(const rt::String_Ref& url, _Target& target, rt::String_Ref& path) const;
    bool _Connect(const _Target& target);
    bool _RequestProxyTunnel();
    void _ComposeRequest(int verb, const rt::String_Ref& path, const char* header, uint32_t header_len);
    bool _PostPieces(const DataBuf* pieces, uint32_t count);

    // Sending and receiving through the TLS channel while it is active, else the socket.
    bool _Send(const void* data, uint32_t length);
    bool _Recv(void* buffer, uint32_t size, uint32_t& got);
    // The socket itself; with a time-out set it waits for data no longer than the time left.
    bool _SocketRecv(void* buffer, uint32_t size, uint32_t& got);
    void _CloseConnection();

    // The receive steps of WaitResponse; positions count from the first byte of the response.
    bool _RecvBody();
    // The stream position where pattern starts (the bytes before it dropped with discard, then 0);
    // -1 on failure.
    int64_t _RecvUntil(const char* pattern, bool discard);
    bool _RecvUpTo(uint32_t end);
    // The chunk's size, 0 after the last chunk, -1 on failure.
    int64_t _RecvOneChunk();
    bool _RecvUntilClose();
    // One receive into the free space. A failed receive closes the connection and reports a
    // cancel or a time-out as such.
    _RecvResult _RecvMore();
    _RecvResult _TimeoutFailure();
    bool _TimedOut() const;
    bool _IsReusable() const;
    bool _ChangeRecvBufferSize(uint64_t size);
    bool _ProbeDataCB(bool final);
    void _CutFromStream(uint32_t at, uint32_t count);
    char* _At(uint32_t position) const { return _buffer + (position - _removed); }
    bool _Fail();

    bool _Report(int event, const EventArg& arg = EventArg());
};
} // namespace inet
