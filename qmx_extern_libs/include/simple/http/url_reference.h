#pragma once
// A redirect's Location resolved against the URL of the request it answers, as RFC 3986 (section
// 5.2) resolves a URI reference against its base: "/sub/", "../x?y", "?q" and "//host/path" give
// absolute URLs on the base's scheme (and host), and an absolute reference stays as it is, with
// its "." and ".." segments removed.
//
// Threads: a pure function.
// On failure: none; the text answered may still not be a URL the client can use (another scheme,
// no host), which Url::parse and the caller then refuse.
#include "simple/http/url.h"

#include <string>
#include <string_view>

namespace simple
{
std::string ResolveReference(const Url& base, std::string_view reference);
} // namespace simple
