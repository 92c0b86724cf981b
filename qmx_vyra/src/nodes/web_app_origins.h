#pragma once
// The page origins of the web-app host, as the video server must allow them: the web-app host
// serves the same pages under each host's "cname." aliases ("cname.00." to "cname.0F." in front of
// the host), so a page may come from any of them.
//
// Threads: a pure function.
// On failure: an origin without "://" is not an origin and is left out.
#include <string>
#include <vector>

namespace osn
{
// Each origin ("https://app.k3x9a0bc") followed by its 16 aliases ("https://cname.00.app.k3x9a0bc"
// to "https://cname.0F.app.k3x9a0bc").
std::vector<std::string> WithCnameAliases(const std::vector<std::string>& origins);
} // namespace osn
