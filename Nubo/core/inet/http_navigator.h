#pragma once
// inet::HttpNavigator: requests a page the way a simple browser does, with header fields of its
// own (a referer among them), following HTTP redirects and meta refresh redirects in the page's
// head up to a given count. The current URL persists between calls as the base of relative
// redirects.
//
// Threads: one thread at a time; the session's callbacks run on it.
// On failure: NavigateTo answers false for a failed request, a redirect without a location, an
// exhausted redirect count, or a final answer that is not a 2xx with a body.
#include "Nubo/core/inet/http_session.h"
#include "Nubo/core/rt/string.h"

#include <vector>

namespace inet
{
class HttpNavigator
{
public:
    // Reported through the session's event callback after each redirect; text: the new URL.
    static constexpr int EVENT_REDIRECTED = 100;

    // Replaces the value of the field with that exact name, or appends the field; no value gives an
    // empty one.
    void AddAdditionalHeader(const rt::String_Ref& name, const rt::String_Ref& value = rt::String_Ref());
    void SetReferer(const rt::String_Ref& url) { AddAdditionalHeader("Referer", url); }
    bool SetBindingAddress(const char* address) { return _session.SetBindingAddress(address); }
    bool SetBindingAddress(const InetAddr& address) { return _session.SetBindingAddress(address); }

    // A URL without "://" is taken as http. Without wait, only sends the request.
    bool NavigateTo(const rt::String_Ref& url, int max_redirects = 0, const void* body = nullptr,
                    uint32_t body_len = 0, int verb = HttpSession::HTTP_VERB_GET, bool wait = true);
    // Resolves a location against the current URL and makes it the current URL.
    void SetRedirected(const rt::String_Ref& location);
    void _ComposeAddtionalHeaderString(rt::String& out) const;

    const rt::String& GetCurrentURL() const { return _current_url; }
    HttpSession& GetSession() { return _session; }

private:
    struct _Field
    {
        rt::String name;
        rt::String value;
    };
    std::vector<_Field> _fields;
    rt::String _current_url;
    HttpSession _session;

    // The redirect a page asks for: a 3xx location or a meta refresh. answer is set when the
    // navigation ends here.
    bool _FindRedirect(rt::String& location, bool& answer);
};
} // namespace inet
