#pragma once
// inet::HttpChunckedXMLWriter: a streamed "text/xml" answer (no caching, no keep-alive) that
// batches small writes into sends of up to 1024 bytes. The answer ends when the writer does.
//
// Threads: the handler's thread only, like the response it writes to.
// On failure: sends to a client that is gone do nothing, as for the response.
#include "Nubo/core/inet/http_response.h"

#include <cstdint>

namespace inet
{
class HttpChunckedXMLWriter
{
    static constexpr int32_t BATCH = 1024;

    char _buffer[BATCH];
    int32_t _used = 0;
    HttpResponse& _response;

    void _Flush();

public:
    explicit HttpChunckedXMLWriter(HttpResponse& response);
    // Sends what is buffered, then ends the streamed answer.
    ~HttpChunckedXMLWriter();
    HttpChunckedXMLWriter(const HttpChunckedXMLWriter&) = delete;
    HttpChunckedXMLWriter& operator=(const HttpChunckedXMLWriter&) = delete;

    // Data of 1024 bytes or more goes out in whole blocks of 1024 at once (after what was
    // buffered), its tail is buffered; shorter data is buffered, after a send of the buffer when
    // it would not fit.
    void Write(const void* data, int length);
};
} // namespace inet
