// Streamed answers: a header block without a length, the body as it comes, and the close that
// ends it; with the JSONP wrapper on top.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/rt/character_set.h"

namespace inet
{
namespace
{
bool IsCallbackName(const rt::String_Ref& name)
{
    static constexpr rt::CharacterSet ALLOWED(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$.");
    for(const char* p = name.Begin(); p < name.End(); p++)
        if(!ALLOWED.Has(*p))
            return false;
    return name.NotEmpty();
}
} // namespace

// Keep-alive is refused whatever the caller allows: without a length or chunks the close is the
// only end the client can see.
void HttpResponse::SendChuncked_Begin(const char* mime, unsigned int max_age, bool)
{
    _streamed_keep_alive = false;
    _keep_alive_granted = false;
    HttpTextBlock<256> text;
    _ComposeOk(text, mime, max_age, nullptr, false);
    if(text.IsComplete())
        _Send(text.Begin(), int(text.GetLength()));
    else
        _Drop();
}

bool HttpResponse::SendChuncked(const void* data, int length) { return _Send(data, length); }

void HttpResponse::SendChuncked_End()
{
    if(!_streamed_keep_alive)
        _Drop();
}

void HttpResponse::SendJSONP_Begin()
{
    SendChuncked_Begin("application/x-javascript; charset=utf-8", 0, false);
    rt::String_Ref callback = GetQueryParam("callback");
    _jsonp_without_wrapper = !IsCallbackName(callback);
    if(!_jsonp_without_wrapper)
        SendChuncked(callback + '(');
}

void HttpResponse::SendJSONP_End()
{
    if(!_jsonp_without_wrapper)
        SendChuncked(");", 2);
    SendChuncked_End();
}
} // namespace inet
