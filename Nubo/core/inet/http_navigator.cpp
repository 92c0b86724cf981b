/*
 * Drives one session through a chain of requests: compose the header fields once, send, wait, look
 * for a redirect in the answer, resolve it against the current URL and send again. The current URL
 * is both the address of the next request and the base for the next relative location, so it moves
 * with each redirect and stays where the chain ended. The stored fields likewise last from one
 * call to the next.
 */
#include "Nubo/core/inet/http_navigator.h"

#include "Nubo/core/inet/meta_refresh.h"

#include <cstdio>

namespace inet
{
void HttpNavigator::AddAdditionalHeader(const rt::String_Ref& name, const rt::String_Ref& value)
{
    for(_Field& f : _fields)
        if(f.name == name)
        {
            // Replaced in place, so a field keeps its position and is sent once.
            f.value = value;
            return;
        }
    _fields.push_back({rt::String(name), rt::String(value)});
}

void HttpNavigator::_ComposeAddtionalHeaderString(rt::String& out) const
{
    out = rt::String_Ref();
    for(const _Field& f : _fields)
    {
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
    }
}

bool HttpNavigator::NavigateTo(const rt::String_Ref& url, int max_redirects, const void* body,
                               uint32_t body_len, int verb, bool wait)
{
    if(url.FindString("://") >= 0)
        _current_url = url;
    else
    {
        _current_url = rt::String_Ref("http://");
        _current_url += url;
    }
    if(body)
    {
        // Room enough for the ten digits of the largest 32-bit length and the NUL.
        char length[24];
        std::snprintf(length, sizeof(length), "%u", body_len);
        AddAdditionalHeader("Content-Length", length);
    }
    rt::String header;
    _ComposeAddtionalHeaderString(header);
    // A negative count sends nothing, though the current URL has been set by now.
    if(max_redirects < 0)
        return false;

    // With max_redirects 2, left runs 2, 1, 0: up to three requests are sent, and a redirect in
    // the third answer ends in false, with the current URL already moved to its target.
    for(int left = max_redirects;; left--)
    {
        bool sent = body ? _session.SendRequest(_current_url, verb, header.Begin(),
                                                uint32_t(header.GetLength()), body, body_len)
                         : _session.Request_Get(_current_url, header.Begin(), uint32_t(header.GetLength()));
        if(!sent || !wait)
            return sent;
        if(!_session.WaitResponse())
            return false;
        rt::String location;
        bool answer = false;
        if(!_FindRedirect(location, answer))
            return answer;
        SetRedirected(location);
        _session.ReportEvent(EVENT_REDIRECTED, {_current_url});
        if(left <= 0)
            return false;
    }
}

// True means location holds a target to follow. On false the chain ends and answer is the result:
// true for a 2xx with a body, false for a 3xx without a location.
bool HttpNavigator::_FindRedirect(rt::String& location, bool& answer)
{
    const HttpSession::ResponseHeader& h = _session.GetResponseHeader();
    answer = false;
    if(h.IsRedirect())
    {
        location = h.location;
        return h.location.NotEmpty();
    }
    uint32_t length = _session.GetResponseLength();
    if(!h.IsSuccess() || length == 0)
        return false;
    answer = true;
    if(!h.media_type.CaseInsensitiveEqual("text/html"))
        return false;
    rt::String_Ref target;
    if(!FindMetaRefresh(rt::String_Ref(reinterpret_cast<const char*>(_session.GetResponse()), length),
                        target))
        return false;
    location = target;
    return true;
}

void HttpNavigator::SetRedirected(const rt::String_Ref& location)
{
    long long colon = location.FindString(":");
    if(_current_url.IsEmpty() || (colon >= 0 && location.SubStr(uint64_t(colon) + 1, 2) == "//"))
    {
        _current_url = location;
        return;
    }
    rt::String_Ref current = _current_url;
    long long scheme = current.FindString("://");
    uint64_t host_start = scheme >= 0 ? uint64_t(scheme) + 3 : 0;
    long long first_slash = current.FindString("/", host_start);
    rt::String result;
    if(location.NotEmpty() && location[0] == '/')
    {
        result = current.SubStr(0, first_slash >= 0 ? uint64_t(first_slash) : current.GetLength());
        result += location;
        _current_url = result;
        return;
    }
    // A bare host gets a "/" so that the backward search below has one to stop at; current then
    // views result, which must stay alive and unchanged.
    if(first_slash < 0)
    {
        first_slash = (long long)current.GetLength();
        result = current;
        result += "/";
        current = result;
    }
    uint64_t dir_end = current.GetLength() - 1;
    while(current[dir_end] != '/')
        dir_end--;
    rt::String_Ref rest = location;
    for(;;)
    {
        if(rest.StartsWith("./"))
            rest = rest.SubStr(2);
        else if(rest.StartsWith("../"))
        {
            rest = rest.SubStr(3);
            uint64_t up = dir_end;
            // Stops at the slash behind the host, so surplus "../" steps cannot eat into the host
            // name.
            while(up > uint64_t(first_slash) && current[--up] != '/')
                ;
            dir_end = up;
        }
        else
            break;
    }
    // Built apart, because current may still view _current_url.
    rt::String out = current.SubStr(0, dir_end + 1);
    out += rest;
    _current_url = out;
}
} // namespace inet
