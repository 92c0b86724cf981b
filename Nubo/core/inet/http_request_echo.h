#pragma once
// inet::HttpRequestEcho: answers a request with its own description as plain text (path, query,
// body length and header lines), for finding out what a client really sends.
//
// Threads: any request thread; it holds no data.
// On failure: nothing beyond the response's own.
#include "Nubo/core/inet/http_response.h"

namespace inet
{
class HttpRequestEcho
{
public:
    bool OnRequest(HttpResponse& response);
};
} // namespace inet
