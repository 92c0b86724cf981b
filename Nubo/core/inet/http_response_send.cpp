// The response's connection and its complete answers: 200 and 206, redirections and error pages.
#include "Nubo/core/inet/http_response.h"

namespace inet
{
namespace
{
// The code is the index after subtracting the start of its class: 404 picks CLIENT[4], "Not
// Found". Each table has ten entries to match the tests below, so a table and its range must
// change together.
const char* ErrorReason(unsigned int code)
{
    static const char* const CLIENT[] = {
        "Bad Request",     "Unauthorized",       "Payment Required", "Forbidden",
        "Not Found",       "Method Not Allowed", "Not Acceptable",   "Proxy Authentication Required",
        "Request Timeout", "Conflict "};
    static const char* const SERVER[] = {
        "Internal Server Error",   "Not Implemented",      "Bad Gateway",
        "Service Unavailable",     "Gateway Timeout",      "HTTP Version Not Supported",
        "Variant Also Negotiates", "Insufficient Storage", "Unknown Error",
        "Bandwidth Limit Exceeded"};
    if(code >= 400 && code <= 409)
        return CLIENT[code - 400];
    if(code >= 500 && code <= 509)
        return SERVER[code - 500];
    return "Unknown Error";
}

const char* RedirectionReason(unsigned int code)
{
    static const char* const REASONS[] = {"Multiple Choices", "Moved Permanently", "Found",
                                          "See Other",        "Not Modified",      "Use Proxy",
                                          "Switch Proxy",     "Temporary Redirect"};
    // The eight entries cover 300 to 307; a code outside them gets the fallback text instead of
    // reading past the table.
    return code >= 300 && code <= 307 ? REASONS[code - 300] : "Unknown Error";
}

const char* ConnectionLine(bool keep)
{
    return keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
}
} // namespace

// Keep-alive needs the consent of both sides: the caller's flag and a request that names it
// outright. It must run before the header is composed, because its result goes into the Connection
// line.
bool HttpResponse::_GrantKeepAlive(bool allowed)
{
    _keep_alive_granted = allowed && GetHeaderField("Connection:").CaseInsensitiveEqual("keep-alive");
    return _keep_alive_granted;
}

// Sends header and body with one gathered call and then settles the fate of the connection. A
// block that is not complete is not sent at all. A null body counts as length 0 whatever length
// says, which is how answers without a body use it.
template <typename BLOCK>
void HttpResponse::_Answer(const BLOCK& text, const void* body, uint64_t length, bool keep)
{
    // A connection whose answer did not go out whole cannot carry another one.
    bool sent = _connection && text.IsComplete() &&
                _connection->SendGather(text.Begin(), text.GetLength(), body, body ? length : 0);
    if(!keep || !sent)
        _Drop();
}

// A null length leaves out Content-Length, which the streamed answers rely on. A max_age of 0
// turns caching off instead of writing "max-age=0".
void HttpResponse::_ComposeOk(HttpTextBlock<256>& text, const char* mime, unsigned int max_age,
                              const int* length, bool keep) const
{
    text << "HTTP/1.1 200 OK\r\n";
    _ComposeAllowOrigin(text);
    text << "Content-Type: " << mime;
    // The Content-Type line is still open here, so the length line and Cache-Control each begin
    // with the line break that ends the line before.
    if(length)
        text << "\r\nContent-Length: " << *length;
    text << "\r\nCache-Control: ";
    if(max_age)
        text << "max-age=" << max_age << "\r\n";
    else
        text << "no-cache, no-store\r\nPragma: no-cache\r\n";
    // The extra line break is the blank line that ends the header.
    text << ConnectionLine(keep) << "\r\n";
}

// last is inclusive: first 100, last 199 and total 1000 print as "bytes 100-199/1000" and go with
// a length of 100. The numbers are printed as given, so the caller must keep them consistent.
void HttpResponse::_ComposePartial(HttpTextBlock<512>& text, unsigned long long length, const char* mime,
                                   unsigned long long first, unsigned long long last,
                                   unsigned long long total, bool keep) const
{
    text << "HTTP/1.1 206 Partial Content\r\n";
    _ComposeAllowOrigin(text);
    text << "Content-Type: " << mime << "\r\nContent-Length: " << length << "\r\nContent-Range: bytes "
         << first << "-" << last << "/" << total
         << "\r\nCache-Control: no-cache, no-store\r\nPragma: no-cache\r\n"
         << ConnectionLine(keep) << "\r\n";
}

int HttpResponse::TakeOver() { return _connection ? _connection->TakeDescriptor() : -1; }

void HttpResponse::Attach(int descriptor)
{
    // An existing connection object gets the first chance to take the descriptor; a new one is
    // made only when there is none or it declines.
    if(!_connection || !_connection->AttachDescriptor(descriptor))
        _connection = std::make_shared<HttpAcceptedSocket>(descriptor);
}

bool HttpResponse::_Send(const void* data, int length)
{
    // A negative length is refused before the cast, which would turn -1 into 4294967295.
    return _connection && length >= 0 && _connection->Send(data, uint32_t(length));
}

void HttpResponse::Send(const void* data, int length, const char* mime, unsigned int max_age, bool keep_alive)
{
    // Settled first, since the same value is announced in the header and tells _Answer whether to
    // drop the connection.
    bool keep = _GrantKeepAlive(keep_alive);
    HttpTextBlock<256> text;
    _ComposeOk(text, mime, max_age, &length, keep);
    _Answer(text, data, length > 0 ? uint64_t(length) : 0, keep);
}

void HttpResponse::Send(const void* data, unsigned long long length, const char* mime,
                        unsigned long long first, unsigned long long last, unsigned long long total,
                        bool keep_alive)
{
    bool keep = _GrantKeepAlive(keep_alive);
    HttpTextBlock<512> text;
    _ComposePartial(text, length, mime, first, last, total, keep);
    _Answer(text, data, length, keep);
}

// Sends only the header of a partial answer and leaves the body to the caller, which is why the
// data pointer has no name.
void HttpResponse::SendPartialContentHeader(const void*, unsigned long long length, const char* mime,
                                            unsigned long long first, unsigned long long last,
                                            unsigned long long total, bool keep_alive)
{
    HttpTextBlock<512> text;
    _ComposePartial(text, length, mime, first, last, total, _GrantKeepAlive(keep_alive));
    // Passing true keeps the connection open after a successful send even if the header announced
    // a close, because the body has yet to follow.
    _Answer(text, nullptr, 0, true);
}

// Exactly length bytes of location are used, so it needs no terminating NUL; a length of zero or
// less gives an empty Location. The connection is dropped after the answer.
void HttpResponse::SendRedirection(unsigned int code, const char* location, int length)
{
    _keep_alive_granted = false;
    HttpTextBlock<256> text;
    // A 304 refers the client to its own copy, so it goes out as a bare status line without
    // Location or length.
    if(code == 304)
        text << "HTTP/1.1 304 Not Modified\r\n\r\n";
    else
        text << "HTTP/1.1 " << code << " " << RedirectionReason(code)
             << "\r\nLocation: " << rt::String_Ref(location, length > 0 ? length : 0)
             << "\r\nContent-Length: 0\r\n\r\n";
    _Answer(text, nullptr, 0, false);
}

void HttpResponse::SendHttpError(unsigned int code, const rt::hash_map<rt::String, rt::String>& extra_lines)
{
    _keep_alive_granted = false;
    const char* reason = ErrorReason(code);
    // The page is built before the header because its length is written there.
    HttpTextBlock<256> page;
    page << "<html><head><title>" << code << " - " << reason << "</title></head><body><h2>HTTP Status "
         << code << "</h2><p><strong>" << code << " - " << reason << "</strong></p></body></html>";
    HttpTextBlock<256> text;
    text << "HTTP/1.1 " << code << " " << reason << "\r\nConnection: close\r\n";
    _ComposeAllowOrigin(text);
    text << "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\nContent-Type: "
            "text/html\r\nContent-Length: "
         << page.GetLength() << "\r\n";
    // The colon and line break are added here, so names and values come without them. These lines
    // land before the blank line that ends the header.
    for(const auto& [name, value] : extra_lines)
        text << name << ": " << value << "\r\n";
    text << "\r\n";
    // A page that did not fit gets no answer at all: its text would be cut short, so the
    // connection is dropped instead.
    if(page.IsComplete())
        _Answer(text, page.Begin(), page.GetLength(), false);
    else
        _Drop();
}

void HttpResponse::SendHttpError(unsigned int code)
{
    // Built on the first call and shared by later ones, which only read it.
    static const rt::hash_map<rt::String, rt::String> none;
    SendHttpError(code, none);
}
} // namespace inet
