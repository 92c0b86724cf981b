#pragma once
// inet::HttpEndpoint: one endpoint of the embedded HTTP server, a path and the plain function that
// serves the requests whose first path segment is that path ("/" takes every request no other
// endpoint claims). inet::HttpHandler<T> turns a class with an OnRequest(inet::HttpResponse&)
// operation into an endpoint.
//
// Threads: the handler runs on the server's request threads, several at a time.
// On failure: a handler answering false has not served the request; the server answers 501.
// The endpoint is owned by its creator and must outlive its registration: the server keeps only
// its address, and its path is the key of the server's map.
#include "Nubo/core/rt/string.h"

namespace inet
{
class HttpResponse;

struct HttpEndpoint
{
    using Handler = bool (*)(HttpResponse* response, HttpEndpoint* endpoint);

    rt::String path; // such as "/episode" or "/"
    Handler handler = nullptr;
};

// T derives from HttpHandler<T> and has `bool OnRequest(inet::HttpResponse&)`.
template <typename T> class HttpHandler : public HttpEndpoint
{
public:
    HttpHandler() { handler = &_endpoint_handler; }

    static bool _endpoint_handler(HttpResponse* response, HttpEndpoint* endpoint)
    {
        if(!endpoint)
            return false;
        return static_cast<T*>(static_cast<HttpHandler*>(endpoint))->OnRequest(*response);
    }
};
} // namespace inet
