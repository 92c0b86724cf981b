#pragma once
// Desktop services that other platforms have: opening a URL in the default browser and the
// platform's data protection (which Linux lacks, so those answer false).
#include "Nubo/core/rt/string.h"

namespace os
{
// Hands the URL to the desktop's opener (xdg-open) as one argument, no shell involved; false
// when the text is not a URL or the opener can't be started.
bool OpenDefaultBrowser(const rt::String_Ref& url);
bool EncryptData(rt::String& out, const rt::String_Ref& in);
bool DecryptData(rt::String& out, const rt::String_Ref& in);

namespace _details
{
// A scheme (a letter, then letters, digits, '+', '-' or '.'), a ':' and more, all printable ASCII.
bool IsUrl(const rt::String_Ref& text);
} // namespace _details
} // namespace os
