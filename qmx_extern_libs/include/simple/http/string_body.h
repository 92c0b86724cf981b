#pragma once
// simple::string_body: the body type of the client's requests, a std::string as Beast's string
// body, and simple::RequestSerializer, Beast's request serializer with the byte counts the
// client traces after a request has gone out.
//
// Threads: one request uses its serializer at a time.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>

namespace simple
{
struct string_body : boost::beast::http::string_body
{
};

using HttpRequestMessage = boost::beast::http::request<string_body>;

class RequestSerializer : public boost::beast::http::request_serializer<string_body>
{
public:
    explicit RequestSerializer(HttpRequestMessage& message);

    // Request line, header fields and the blank line, as Beast writes them.
    uint64_t header_size() const { return _header_size; }
    uint64_t body_size() const { return _body_size; }
    uint64_t total_size() const { return _header_size + _body_size; }
    uint64_t written() const { return _written; }
    void add_written(uint64_t bytes) { _written += bytes; }

private:
    uint64_t _header_size;
    uint64_t _body_size;
    uint64_t _written = 0;
};
} // namespace simple
