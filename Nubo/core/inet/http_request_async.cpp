/*
 * Sends on the caller's thread and leaves only the wait for the response to a worker that uses the
 * same session.
 */
#include "Nubo/core/inet/http_request_async.h"

namespace inet
{
bool HttpRequestAsync::Request(const rt::String_Ref& url)
{
    // The earlier worker must be out of the session before it is reused.
    _thread.WaitForEnding();
    if(!_session.SendRequest(url))
        return false;
    return _thread.Create(&_Receive, this);
}

uint32_t HttpRequestAsync::_Receive(void* self)
{
    static_cast<HttpRequestAsync*>(self)->_session.WaitResponse();
    return 0;
}

rt::String_Ref HttpRequestAsync::GetResponse() const
{
    const uint8_t* body = _session.GetResponse();
    return body ? rt::String_Ref(reinterpret_cast<const char*>(body), _session.GetResponseLength())
                : rt::String_Ref();
}
} // namespace inet
