/*
 * Computes a request's size from its parts before it is serialized. The sizes are fixed at
 * construction, so the message's fields and body must be complete by then.
 */
#include "simple/http/string_body.h"

namespace simple
{
namespace
{
constexpr uint64_t CRLF = 2;
constexpr uint64_t VERSION_TEXT = 8; // "HTTP/1.1"

uint64_t HeaderSize(const HttpRequestMessage& message)
{
    uint64_t size = message.method_string().size() + 1 + message.target().size() + 1 + VERSION_TEXT + CRLF;
    for(const auto& field : message)
        size += field.name_string().size() + 2 + field.value().size() + CRLF;
    return size + CRLF;
}
} // namespace

RequestSerializer::RequestSerializer(HttpRequestMessage& message)
    : boost::beast::http::request_serializer<string_body>(message), _header_size(HeaderSize(message)),
      _body_size(message.body().size())
{
}
} // namespace simple
