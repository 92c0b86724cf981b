// Locations from servers and pages resolved against the URL they came from, both by the session's
// relative resolution and by the navigator's redirect. The input is "location\nbase".
#include "fuzz/fuzz_check.h"

#include "Nubo/core/inet/http_navigator.h"
#include "Nubo/core/inet/http_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text = fuzz::Text(data, size);
    long long cut = text.FindString("\n");
    rt::String_Ref location = cut < 0 ? text : text.SubStr(0, uint64_t(cut));
    rt::String_Ref base = cut < 0 ? rt::String_Ref() : text.SubStr(uint64_t(cut) + 1);

    rt::String resolved;
    if(inet::HttpSession::ResolveRelativeURL(resolved, location, base))
        fuzz::Check(resolved.FindString("://") >= 0);

    inet::HttpNavigator nav;
    nav.SetRedirected(base);
    nav.SetRedirected(location);
    fuzz::Check(nav.GetCurrentURL().GetLength() <= base.GetLength() + location.GetLength() + 1);
    return 0;
}
