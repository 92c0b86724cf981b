// Combining a URL with the base it is relative to, for inet::HttpSession.
#include "Nubo/core/inet/http_session.h"

namespace inet
{
bool HttpSession::ResolveRelativeURL(rt::String& result, const rt::String_Ref& url,
                                     const rt::String_Ref& base)
{
    rt::String_Ref protocol, host, path, base_protocol, base_host, base_path;
    url.SplitURL(protocol, host, path);
    base.SplitURL(base_protocol, base_host, base_path);
    if(protocol.IsEmpty())
        protocol = base_protocol.NotEmpty() ? base_protocol : rt::String_Ref("http");
    if(host.IsEmpty())
        host = base_host;
    if(host.IsEmpty())
        return false;

    rt::String resolved;
    if(path.IsEmpty())
        resolved = rt::String_Ref("/");
    else if(path[0] == '/')
        resolved = path;
    else
    {
        if(base_path.IsEmpty())
            base_path = rt::String_Ref("/");
        if(base_path[0] != '/')
            return false;
        const char* cut = base_path.End();
        while(cut[-1] != '/' && cut[-1] != '\\')
            cut--;
        // Dot segments are resolved within the path, so a relative URL can never climb into the host.
        resolved = rt::String_Ref(base_path.Begin(), cut);
        resolved += path;
        resolved.ResolveRelativePath();
    }
    rt::String out = protocol;
    out += "://";
    out += host;
    out += resolved;
    result = out;
    return true;
}

bool HttpSession::IsCompleteURL(const rt::String_Ref& url)
{
    rt::String_Ref protocol, host, path;
    url.SplitURL(protocol, host, path);
    return protocol.NotEmpty() && host.NotEmpty() && path.FindString("../") < 0;
}
} // namespace inet
