#include "simple/http/url.h"

#include <algorithm>
#include <string_view>

namespace simple
{
namespace
{
constexpr size_t NOT_FOUND = std::string_view::npos;

// The expression's six groups, before defaults and lower-casing.
struct Groups
{
    std::string_view scheme, host, port, path, query, fragment;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

void AssignLower(std::string& out, std::string_view text)
{
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), LowerAscii);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(),
                                                     [](char a, char b) { return LowerAscii(a) == b; });
}

size_t FindOr(size_t found, size_t end) { return found == NOT_FOUND ? end : found; }

// Splits off the leading part that ends before the first byte of stops (or at the end).
std::string_view TakeUntil(std::string_view& rest, const char* stops)
{
    size_t end = FindOr(rest.find_first_of(stops), rest.size());
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    return part;
}

// One forward pass finds the expression's only whole-text match. Every group is pinned by the one
// before it: the scheme cannot hold ":" so it ends at the first one, the greedy host stops only at
// "/" or ":", the path at "?" or "#" and the query at "#". The one way to fail after the host is a
// CR or LF behind the first "#", where "." refuses to go; a shorter host would keep that "#" first,
// so backtracking never finds another match. Linear, and without the recursion of a backtracking
// engine, so a long URL cannot exhaust the stack.
bool Match(std::string_view text, Groups& groups)
{
    size_t colon = text.find(':');
    if(colon == 0 || colon == NOT_FOUND || text.substr(colon, 3) != "://")
        return false;
    groups.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 3);
    groups.host = TakeUntil(rest, "/:");
    if(groups.host.empty())
        return false;
    if(rest.size() > 1 && rest[0] == ':' && IsDigit(rest[1]))
    {
        size_t end = 1;
        while(end < rest.size() && IsDigit(rest[end]))
            end++;
        groups.port = rest.substr(1, end - 1);
        rest.remove_prefix(end);
    }
    groups.path = TakeUntil(rest, "?#");
    if(!rest.empty() && rest[0] == '?')
    {
        rest.remove_prefix(1);
        groups.query = TakeUntil(rest, "#");
    }
    if(!rest.empty())
        groups.fragment = rest.substr(1);
    return groups.fragment.find_first_of("\r\n") == NOT_FOUND;
}

// The port the URL names, or its scheme's default; empty when there is neither.
std::string_view PortOrDefault(const Groups& groups)
{
    if(!groups.port.empty())
        return groups.port;
    if(EqualsIgnoringCase(groups.scheme, "https"))
        return "443";
    if(EqualsIgnoringCase(groups.scheme, "http"))
        return "80";
    return {};
}
} // namespace

bool Url::parse(const std::string& text, Url& url)
{
    Groups groups;
    if(!Match(text, groups))
        return false;
    std::string_view port = PortOrDefault(groups);
    if(port.empty())
        return false;
    AssignLower(url.scheme, groups.scheme);
    AssignLower(url.host, groups.host);
    url.port = port;
    url.path = groups.path.empty() ? std::string_view("/") : groups.path;
    url.query = groups.query;
    url.fragment = groups.fragment;
    return true;
}

std::string Url::endpoint() const
{
    std::string text;
    text.reserve(scheme.size() + host.size() + port.size() + 4);
    text.append(scheme).append("://").append(host).append(":").append(port);
    return text;
}

std::string Url::path_to_resource() const { return query.empty() ? path : path + "?" + query; }

std::string Url::to_url() const
{
    std::string text = endpoint();
    text.reserve(text.size() + path.size() + query.size() + 1);
    text.append(path);
    if(!query.empty())
        text.append("?").append(query);
    return text;
}

std::string Url::host_field() const
{
    bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    return default_port ? host : host + ":" + port;
}

bool Url::is_same_endpoint(const Url& other) const
{
    return scheme == other.scheme && host == other.host && port == other.port;
}
} // namespace simple
