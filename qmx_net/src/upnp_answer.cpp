// The HTTP answer of a gateway, read from the bytes that arrived (jxq::DecodeUpnpAnswer,
// upnp_http.h): a status line and fields, then a body by its length, its chunks or the close.
#include "Nubo/core/inet/http_response_header.h"
#include "qmx_net/src/upnp_http.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t CHUNK_SIZE_DIGITS_MAX = 8;

// Where the body begins: after the empty line that ends the fields (CRLF or LF alone, as some
// gateways write); npos while it has not come.
size_t BodyStart(const std::string& received)
{
    size_t crlf = received.find("\r\n\r\n"), lf = received.find("\n\n");
    if(crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        return crlf + 4;
    return lf == std::string::npos ? std::string::npos : lf + 2;
}

int HexDigit(char c)
{
    if(c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The chunks from `at` on, their data appended to body; an extension after the size and the
// trailer fields after the last chunk are skipped.
UpnpAnswerState DecodeChunks(const std::string& received, size_t at, bool closed, std::string& body)
{
    const UpnpAnswerState more = closed ? UpnpAnswerState::REFUSED : UpnpAnswerState::INCOMPLETE;
    for(;;)
    {
        size_t line_end = received.find('\n', at);
        if(line_end == std::string::npos)
            return more;
        uint64_t size = 0;
        uint32_t digits = 0;
        for(size_t i = at; i < line_end && HexDigit(received[i]) >= 0; i++, digits++)
            size = size * 16 + uint64_t(HexDigit(received[i]));
        if(!digits || digits > CHUNK_SIZE_DIGITS_MAX)
            return UpnpAnswerState::REFUSED;
        at = line_end + 1;
        if(size == 0)
        {
            // Trailer fields, if any, up to an empty line.
            for(;;)
            {
                line_end = received.find('\n', at);
                if(line_end == std::string::npos)
                    return more;
                bool empty = line_end == at || (line_end == at + 1 && received[at] == '\r');
                at = line_end + 1;
                if(empty)
                    return UpnpAnswerState::COMPLETE;
            }
        }
        if(received.size() - at < size)
            return more;
        body.append(received, at, size);
        at += size;
        if(received.compare(at, 2, "\r\n") == 0)
            at += 2;
        else if(received.compare(at, 1, "\n") == 0)
            at += 1;
        else if(received.size() - at >= 2)
            return UpnpAnswerState::REFUSED;
        else
            return more;
    }
}
} // namespace

UpnpAnswerState DecodeUpnpAnswer(const std::string& received, bool closed, UpnpAnswer& answer)
{
    answer.status = 0;
    answer.body.clear();
    if(received.size() > UpnpHttp::ANSWER_MAX_BYTES)
        return UpnpAnswerState::REFUSED;
    const size_t body_at = BodyStart(received);
    if(body_at == std::string::npos)
        return closed ? UpnpAnswerState::REFUSED : UpnpAnswerState::INCOMPLETE;
    inet::HttpResponseHeader header;
    header.ParseHeader(rt::String_Ref(received.data(), body_at));
    if(header.status < 100 || header.status > 999)
        return UpnpAnswerState::REFUSED;
    UpnpAnswerState state;
    if(header.chunked)
        state = DecodeChunks(received, body_at, closed, answer.body);
    else if(header.content_length >= 0)
    {
        if(uint64_t(header.content_length) > UpnpHttp::ANSWER_MAX_BYTES - body_at)
            return UpnpAnswerState::REFUSED; // it can never fit
        const size_t length = size_t(header.content_length);
        if(received.size() - body_at < length)
            return closed ? UpnpAnswerState::REFUSED : UpnpAnswerState::INCOMPLETE;
        answer.body.assign(received, body_at, length);
        state = UpnpAnswerState::COMPLETE;
    }
    else if(!closed)
        return UpnpAnswerState::INCOMPLETE;
    else
    {
        answer.body.assign(received, body_at, std::string::npos);
        state = UpnpAnswerState::COMPLETE;
    }
    if(state != UpnpAnswerState::COMPLETE)
        answer.body.clear();
    else
        answer.status = header.status;
    return state;
}
} // namespace jxq
