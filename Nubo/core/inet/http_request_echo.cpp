/*
 * Streams the description piece by piece between a begin and an end call, giving the body's length
 * but not its content, and returns true whatever the sends answer.
 */
#include "Nubo/core/inet/http_request_echo.h"

namespace inet
{
bool HttpRequestEcho::OnRequest(HttpResponse& response)
{
    response.SendChuncked_Begin("text/plain", 0, false);
    response.SendChuncked(rt::String_Ref("URL: ") + response.GetPath() + "\nQuery: " + response.GetQuery());
    if(response.GetBody().NotEmpty())
        response.SendChuncked(rt::String_Ref("\nPostData :") + response.GetBody().GetLength() + 'b');
    response.SendChuncked(rt::String_Ref("\n\n** Rest of HTTP Header **\n") + response.GetHeaderLines());
    response.SendChuncked_End();
    return true;
}
} // namespace inet
