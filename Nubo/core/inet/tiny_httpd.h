#pragma once
// inet::TinyHttpd: the small HTTP/1.1 server of the node's local services. It listens on one or
// more IPv4 addresses; per listener one accept thread takes connections and a fixed number of
// request threads, sharing one queue, read and parse the requests and hand each to the endpoint
// that the first segment of its path selects ("/" takes the rest; none gives 404, a handler that
// declines gives 501). Only GET and POST are understood; any malformed or unsupported request, a
// header block above 65,536 bytes or a body above 104,857,600 bytes, and a path holding a NUL byte
// end the connection without an answer; a request whose body is framed other than by one
// Content-Length (Transfer-Encoding, two lengths) is answered 400 and its connection closed.
//
// No connection holds a request thread while it waits for its client: one accepted before its
// client sends anything, one whose request has come only in part, and one asking for keep-alive
// (and answered with it) between requests all wait in the ready set (HttpReadySet), on which the
// request threads wait for all of them at once. Requests a client sends one behind the other on a
// kept-alive connection are answered in order (pipelining). A connection that stays silent for
// HTTP_SILENCE_LIMIT_MS is closed, and so is one whose header block is not complete
// HTTP_HEADER_DEADLINE_MS after its first byte, however steadily its bytes come. In
// concurrency-restricted mode each listener gets one request thread more than its concurrency,
// and a request beyond the concurrency is answered 503.
//
// Web pages: a request whose Host is neither an address the client reached the server at nor
// localhost (a page whose name was made to point here) is answered 403, and so is one carrying an
// Origin (a page of another site) unless the owner allowed that origin or it is the server's own
// ("http://" and the Host). Answers to an allowed origin name it in Access-Control-Allow-Origin;
// requests without an Origin (a player's, curl's) are answered as ever, with "*".
//
// Use: register endpoints and allowed origins (before or after Start, at any time), then Start;
// the port can be read as soon as Start returns. Stop ends every thread and closes the listeners;
// Start may follow.
//
// Threads: handlers run on the request threads, several at a time, also for the requests of one
// kept-alive connection. Endpoints may change while requests run; a change affects the requests
// dispatched after it. Start, Stop and the destructor are called by the owner, one at a time;
// the address getters read what Start set up, so they must not overlap Start or Stop.
// On failure: Start answers false when no listener could be bound, logging "HTTPD Socket Error
// = " and the error for each. While every request thread is inside a handler and the queue holds
// pending-limit connections, new connections are closed unanswered at once; a burst of new
// connections that the threads take as they come is never refused.
#include "Nubo/core/inet/http_endpoint.h"
#include "Nubo/core/inet/http_incoming_connection.h"
#include "Nubo/core/inet/http_ready_set.h"
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/string.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace inet
{
class TinyHttpd
{
public:
    using IncomingConnection = HttpIncomingConnection;
    class _Response; // the request parser of one request thread (tiny_httpd_response.h)

    // The body's limit; the header block has a far lower one (_Response::HEADER_BLOCK_MAX).
    static constexpr uint32_t REQUEST_PART_MAX = 104857600;

    // Arrays, so each text has one address in the whole program, which _MIMEs and the lookup share.
    static constexpr char MIME_STRING_BINARY[] = "application/octet-stream";
    static constexpr char MIME_STRING_BMP[] = "image/bmp";
    static constexpr char MIME_STRING_PNG[] = "image/png";
    static constexpr char MIME_STRING_CSS[] = "text/css";
    static constexpr char MIME_STRING_GIF[] = "image/gif";
    static constexpr char MIME_STRING_HTML[] = "text/html";
    static constexpr char MIME_STRING_ICON[] = "image/x-icon";
    static constexpr char MIME_STRING_JPEG[] = "image/jpeg";
    static constexpr char MIME_STRING_JS[] = "application/x-javascript";
    static constexpr char MIME_STRING_PDF[] = "application/pdf";
    static constexpr char MIME_STRING_SVG[] = "image/svg+xml";
    static constexpr char MIME_STRING_SWF[] = "application/x-shockwave-flash";
    static constexpr char MIME_STRING_TIFF[] = "image/tiff";
    static constexpr char MIME_STRING_TEXT[] = "text/plain";
    static constexpr char MIME_STRING_VRML[] = "x-world/x-vrml";
    static constexpr char MIME_STRING_WAVE[] = "audio/x-wav";
    static constexpr char MIME_STRING_ZIP[] = "application/zip";
    static constexpr char MIME_STRING_XML[] = "text/xml";
    static constexpr char MIME_STRING_JSON[] = "application/json";
    static constexpr char MIME_STRING_MP4[] = "video/mp4";
    static constexpr const char* _MIMEs[20] = {
        MIME_STRING_BINARY, MIME_STRING_BMP,  MIME_STRING_PNG,  MIME_STRING_CSS,  MIME_STRING_GIF,
        MIME_STRING_HTML,   MIME_STRING_ICON, MIME_STRING_JPEG, MIME_STRING_JS,   MIME_STRING_PDF,
        MIME_STRING_SVG,    MIME_STRING_SWF,  MIME_STRING_TIFF, MIME_STRING_TEXT, MIME_STRING_VRML,
        MIME_STRING_WAVE,   MIME_STRING_ZIP,  MIME_STRING_XML,  MIME_STRING_JSON, MIME_STRING_MP4};

    // One listener.
    struct listening_port
    {
        TinyHttpd* owner = nullptr;
        std::atomic<int> socket{-1}; // -1 once closed
        InetAddr requested;          // as given to Start; port 0 lets the system choose
        InetAddr bound;              // as getsockname reported it after binding
    };

    TinyHttpd();
    ~TinyHttpd();
    TinyHttpd(const TinyHttpd&) = delete;
    TinyHttpd& operator=(const TinyHttpd&) = delete;

    // Takes effect on the thread count at the next Start and on the 503 rule at once.
    void SetConcurrencyRestricted(bool restricted) { _restricted = restricted; }

    // Listens on each address that can be bound; true when at least one works (false too while
    // the server runs). concurrency 0: min(2 x processors, 16) request threads per listener;
    // pending_limit 0: max(2 x processors, concurrency) connections waiting in the queue.
    bool Start(const InetAddr* addresses, int count, int concurrency = 0, unsigned int pending_limit = 0);
    // At port on 127.0.0.1 only; a server for other machines passes their addresses to the form
    // above.
    bool Start(int port, int concurrency = 0, unsigned int pending_limit = 0);
    // Closes the listeners and every connection that waits for its client (idle, or with part of a
    // request); the ones being answered are left to their handlers.
    void Stop();

    // False, and nothing changes, when the path is mapped already.
    bool AddEndpoint(HttpEndpoint* endpoint);
    // The map becomes exactly these endpoints; false, and the old map stays, when two share a path.
    bool SetEndpoints(HttpEndpoint** endpoints, unsigned int count);
    // Points a mapped path at another endpoint; an unmapped path changes nothing.
    void ReplaceEndpoint(HttpEndpoint* endpoint);
    // Lets pages of origin (such as "https://svc.fullnode", compared without regard to case) read
    // the answers; none is allowed after construction. False for an empty origin or one longer
    // than 255 bytes.
    bool AddAllowedOrigin(const rt::String_Ref& origin);

    // The first listener's address and port as the system reports them now; zero without one.
    InetAddr GetBindedAddress() const;
    uint32_t GetBindedPort() const;
    // The bound addresses of the first listeners; answers how many were written.
    uint32_t GetBindedAddresses(InetAddr* out, uint32_t size) const;

    // The MIME type for the extension of a file name, or null when it has none.
    static const char* _GetMIME(const rt::String_Ref& name);
    // Only the first two characters of the extension count, letters in any case.
    static const char* _Ext2MIME(const char* extension, int length);

private:
    using EndpointMap = rt::hash_map<rt::String_Ref, HttpEndpoint*>;
    using OriginList = std::vector<rt::String>;
    struct _RequestWorker;

    std::atomic<int32_t> _active_requests{0}; // restricted mode only
    std::vector<std::unique_ptr<listening_port>> _listeners;
    std::vector<std::unique_ptr<os::Thread>> _accept_threads;
    std::vector<std::unique_ptr<_RequestWorker>> _request_workers;
    uint32_t _pending_limit = 0;
    uint32_t _request_threads = 0;      // of every listener
    std::atomic<uint32_t> _handling{0}; // request threads inside a handler
    std::shared_ptr<HttpConnectionQueue> _queue;
    uint32_t _concurrency = 0;
    std::atomic<bool> _restricted{false};
    os::ThreadSafeMutable<EndpointMap> _endpoints;
    os::ThreadSafeMutable<OriginList> _allowed_origins;
    std::atomic<bool> _stopping{false}; // raised by Stop, read by every thread of the server
    HttpReadySet _ready;

    bool _Listen(const InetAddr& address, listening_port& port);
    void _accept_handling_thread(listening_port& port);
    void _request_handling_thread(_RequestWorker& worker);
    // One pass of a request thread over one connection: its requests as far as they have come.
    void _Serve(_RequestWorker& worker, IncomingConnection& item);
    // Reads what the client has sent, without waiting, until a request is complete: the parser's
    // verdict (NEED_MORE when nothing more has come yet), or a code below all of its codes when
    // the client closed.
    int _ReadRequest(HttpAcceptedSocket& connection, _Response& response);
    void _Dispatch(_Response& response);
    // Checks Host and Origin; false when the request was answered 403.
    bool _Admit(_Response& response) const;
    bool _IsAllowedOrigin(const rt::String_Ref& origin) const;
    void _DropAfterError();
};
} // namespace inet
