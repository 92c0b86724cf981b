// Who may use the server from a web page: a request must name the server itself as its Host (an
// address it was reached at, or localhost), so a page that had its own name resolved to this
// machine (DNS rebinding) is refused; and a request that carries an Origin, which browsers add to
// the requests of pages on other sites, is served only for the origins the owner allows and for
// the server's own pages.
#include "Nubo/core/inet/http_header_lines.h"
#include "Nubo/core/inet/tiny_httpd.h"
#include "Nubo/core/inet/tiny_httpd_response.h"

#include <arpa/inet.h>
#include <cstring>

namespace inet
{
namespace
{
constexpr uint32_t ORIGIN_MAX = 255;

// The host of a Host value, without a ":port" behind it.
rt::String_Ref HostName(const rt::String_Ref& host)
{
    const char* colon = static_cast<const char*>(memrchr(host.Begin(), ':', host.GetLength()));
    if(!colon)
        return host;
    for(const char* p = colon + 1; p < host.End(); p++)
        if(*p < '0' || *p > '9')
            return host;
    return rt::String_Ref(host.Begin(), colon);
}

// An IPv4 address in dotted form equal to address, or localhost.
bool NamesTheServer(const rt::String_Ref& host, const InetAddr& address)
{
    rt::String_Ref name = HostName(host);
    if(name.CaseInsensitiveEqual("localhost"))
        return true;
    char text[INET_ADDRSTRLEN];
    in_addr named;
    if(name.GetLength() >= sizeof(text))
        return false;
    std::memcpy(text, name.Begin(), name.GetLength());
    text[name.GetLength()] = '\0';
    return inet_pton(AF_INET, text, &named) == 1 && named.s_addr == address.sin_addr.s_addr;
}

// The page's origin is the server's own: "http://" and the Host the request came with.
bool IsOwnOrigin(const rt::String_Ref& origin, const rt::String_Ref& host)
{
    static const rt::String_Ref SCHEME("http://");
    return host.NotEmpty() && origin.GetLength() == SCHEME.GetLength() + host.GetLength() &&
           origin.SubStr(0, SCHEME.GetLength()).CaseInsensitiveEqual(SCHEME) &&
           origin.SubStr(SCHEME.GetLength()).CaseInsensitiveEqual(host);
}
} // namespace

bool TinyHttpd::AddAllowedOrigin(const rt::String_Ref& origin)
{
    if(origin.IsEmpty() || origin.GetLength() > ORIGIN_MAX)
        return false;
    os::ThreadSafeMutable<OriginList>::Updater update(_allowed_origins);
    OriginList* list = update._Clone();
    if(!list)
        return false;
    list->push_back(rt::String(origin));
    return true;
}

bool TinyHttpd::_IsAllowedOrigin(const rt::String_Ref& origin) const
{
    os::ThreadSafeMutable<OriginList>::Snapshot list(_allowed_origins);
    for(const rt::String& allowed : *list)
        if(origin.CaseInsensitiveEqual(allowed))
            return true;
    return false;
}

bool TinyHttpd::_Admit(_Response& response) const
{
    rt::String_Ref lines = response.GetHeaderLines();
    rt::String_Ref host = FindHeaderValue(lines, "host");
    rt::String_Ref origin = FindHeaderValue(lines, "origin");
    bool admitted = !host.Begin() || NamesTheServer(host, response.GetLocal());
    if(admitted && origin.Begin())
        admitted = IsOwnOrigin(origin, host) || _IsAllowedOrigin(origin);
    if(!admitted)
    {
        // The refusal itself is not for the page to read.
        response.AllowOrigin(rt::String_Ref());
        response.SendHttpError(403);
    }
    else if(origin.Begin())
        response.AllowOrigin(origin);
    return admitted;
}
} // namespace inet
