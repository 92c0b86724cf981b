#pragma once
// inet::HttpRequestAsync: one GET whose response is received on a thread of its own while the
// caller does something else.
//
// Threads: the worker drives the session until WaitResponse returns; read the response only after
// Wait answered true. The destructor waits for the worker without limit.
// On failure: Request answers false when the request cannot be sent; a failed response leaves
// GetHttpStatus at -1 or the status received.
#include "Nubo/core/inet/http_session.h"
#include "Nubo/core/os/thread.h"

namespace inet
{
class HttpRequestAsync
{
public:
    HttpRequestAsync() = default;
    explicit HttpRequestAsync(const rt::String_Ref& url) { Request(url); }
    ~HttpRequestAsync() { _thread.WaitForEnding(); }
    HttpRequestAsync(const HttpRequestAsync&) = delete;
    HttpRequestAsync& operator=(const HttpRequestAsync&) = delete;

    // Waits for an earlier request's worker first.
    bool Request(const rt::String_Ref& url);
    // True when the worker ended within ms milliseconds.
    bool Wait(uint32_t ms) { return _thread.WaitForEnding(ms); }
    rt::String_Ref GetResponse() const;
    int GetHttpStatus() const { return _session.GetResponseHeader().status; }
    HttpSession& GetSession() { return _session; }

private:
    os::Thread _thread;
    HttpSession _session;

    static uint32_t _Receive(void* self);
};
} // namespace inet
