/*
 * Builds a form body in memory and fits it to a request. SetMultipartBody draws one boundary and
 * uses it for both the header and the body, since a receiver finds the parts by the boundary the
 * header names. Each item becomes a delimiter line, its part headers, a blank line and its
 * content. The write time-out is computed separately from the finished body's size.
 */
#include "simple/http/multipart_body.h"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <chrono>

namespace simple
{
namespace
{
constexpr char CRLF[] = "\r\n";
constexpr uint64_t BYTES_PER_WRITE_SECOND = 16384;

void AppendPart(std::string& body, const MultipartBodyItem& item, const std::string& boundary)
{
    body += "--";
    body += boundary;
    body += CRLF;
    body += "Content-Disposition: form-data; name=\"";
    body += item.name;
    body += '"';
    if(!item.filename.empty())
    {
        body += "; filename=\"";
        body += item.filename;
        body += "\"\r\nContent-Type: application/octet-stream";
    }
    body += "\r\n\r\n";
    if(item.provider)
    {
        // The provider fills a string of its own, so it cannot touch the parts already written.
        std::string content;
        item.provider(content);
        body += content;
    }
    else
        body += item.content;
    body += CRLF;
}
} // namespace

// The system clock itself, not the client's wall clock: a stepped test clock would repeat boundaries.
std::string NewMultipartBoundary()
{
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return "----WebKitFormBoundary" + std::to_string(ns);
}

std::string MultipartBody(const std::vector<MultipartBodyItem>& items, const std::string& boundary)
{
    std::string body;
    for(const MultipartBodyItem& item : items)
        AppendPart(body, item, boundary);
    // The two trailing dashes mark the end; without items this line is the whole body.
    body += "--";
    body += boundary;
    body += "--\r\n";
    return body;
}

void SetMultipartBody(HttpRequestMessage& message, const std::vector<MultipartBodyItem>& items)
{
    std::string boundary = NewMultipartBoundary();
    message.set(boost::beast::http::field::content_type, "multipart/form-data; boundary=" + boundary);
    message.body() = MultipartBody(items, boundary);
    // Must follow the body's assignment, because Content-Length is taken from the body's size.
    message.prepare_payload();
}

uint32_t WriteTimeoutForBody(uint64_t body_size, uint32_t timeout_ms)
{
    // Dividing first drops a partial block: 1000000 bytes give 61 whole blocks, so 61000 ms, which
    // replaces a timeout_ms of 30000. The cap keeps the later narrowing to 32 bits from wrapping.
    uint64_t earned = std::min<uint64_t>(body_size / BYTES_PER_WRITE_SECOND * 1000, UINT32_MAX);
    return earned > timeout_ms ? uint32_t(earned) : timeout_ms;
}
} // namespace simple
